// What the benchmark exercises: the event-stream reader and the history merges.
export { createEventParser, readEventLines } from '../../ui/src/data/eventLines';
export { addFinishedRequest, addStartedRequest, emptyHistory } from '../../ui/src/data/requests';
export { isFinishedRequest, isInflightRequest } from '../../ui/src/data/records';

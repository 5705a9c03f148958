import { Spinner } from './Spinner';

/** A spinner centred with room above and below. */
export function LoadingBlock() {
  return (
    <div className="flex justify-center py-10">
      <Spinner />
    </div>
  );
}

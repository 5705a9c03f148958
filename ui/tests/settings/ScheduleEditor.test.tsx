import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ScheduleEditor } from '../../src/settings/ScheduleEditor';

// Holds the value the way a form does: every change comes back as the new value.
function Holder({ initial, onChange }: { initial: string[]; onChange: (list: string[]) => void }) {
  const [value, setValue] = useState(initial);
  return (
    <ScheduleEditor
      value={value}
      onChange={(list) => {
        onChange(list);
        setValue(list);
      }}
    />
  );
}

function setup(initial: string[]) {
  const onChange = vi.fn();
  const view = render(<Holder initial={initial} onChange={onChange} />);
  const cell = (hour: number) => screen.getByRole('checkbox', { name: `${String(hour).padStart(2, '0')}:00` });
  const lit = () => screen.getAllByRole('checkbox').flatMap((c, h) => (c.getAttribute('aria-checked') === 'true' ? [h] : []));
  const summary = () => screen.getByTestId('schedule-summary').textContent;
  const textBox = () => screen.queryByRole('textbox', { name: 'Schedule as text' }) as HTMLTextAreaElement | null;
  return { ...view, onChange, cell, lit, summary, textBox };
}

describe('the hour grid', () => {
  it('paints the hours a drag crosses, in the state of the first cell pressed', () => {
    const { cell, lit, onChange, summary } = setup([]);
    fireEvent.pointerDown(cell(22), { pointerId: 1 });
    for (const h of [23, 0, 1]) fireEvent.pointerEnter(cell(h), { pointerId: 1 });
    fireEvent.pointerUp(window, { pointerId: 1 });
    fireEvent.pointerEnter(cell(5), { pointerId: 1 }); // moved after letting go: nothing
    expect(onChange).toHaveBeenLastCalledWith(['22:00-02:00']);
    expect(lit()).toEqual([0, 1, 22, 23]);
    expect(summary()).toBe('22:00–02:00 · 4 h a day, every day.');

    fireEvent.pointerDown(cell(23), { pointerId: 2 }); // a lit cell starts an erasing drag
    fireEvent.pointerEnter(cell(0), { pointerId: 2 });
    fireEvent.pointerEnter(cell(3), { pointerId: 2 }); // already unlit: no change sent
    fireEvent.pointerCancel(window, { pointerId: 2 });
    expect(onChange.mock.calls.map((c) => c[0])).toEqual([
      ['22:00-23:00'],
      ['22:00-00:00'],
      ['22:00-01:00'],
      ['22:00-02:00'],
      ['22:00-23:00', '00:00-02:00'],
      ['01:00-02:00', '22:00-23:00'],
    ]);
  });

  it('extends a window across midnight as one window', () => {
    const { cell, onChange } = setup(['22:00-08:00']);
    fireEvent.pointerDown(cell(8), { pointerId: 1 });
    expect(onChange).toHaveBeenLastCalledWith(['22:00-09:00']);
  });

  it('toggles a focused cell with Space and Enter, and a click without a pointer', () => {
    const { cell, onChange } = setup([]);
    expect(fireEvent.keyDown(cell(7), { key: ' ' })).toBe(false);
    expect(onChange).toHaveBeenLastCalledWith(['07:00-08:00']);
    fireEvent.keyDown(cell(7), { key: 'Enter' });
    expect(onChange).toHaveBeenLastCalledWith([]);
    fireEvent.click(cell(9), { detail: 0 });
    expect(onChange).toHaveBeenLastCalledWith(['09:00-10:00']);
    fireEvent.keyDown(cell(9), { key: 'a' });
    expect(onChange).toHaveBeenCalledTimes(3);
  });

  it('names each cell by its hour and shows the hour it covers', () => {
    const { cell } = setup([]);
    expect(cell(7).getAttribute('title')).toBe('07:00–08:00');
    expect(cell(23).getAttribute('title')).toBe('23:00–00:00');
    expect(screen.getByRole('group', { name: 'Hours of the day to serve' })).toBeTruthy();
  });

  it.each([
    ['Nights (22–08)', ['22:00-08:00'], '22:00–08:00 · 10 h a day, every day.'],
    ['Off hours (18–09)', ['18:00-09:00'], '18:00–09:00 · 15 h a day, every day.'],
    ['All day', ['00:00-12:00', '12:00-00:00'], 'All day, every day.'],
    ['Clear', [], 'No hours set — the node never serves.'],
  ])('applies the preset %s', (label, list, text) => {
    const { onChange, summary } = setup(['09:00-10:00']);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(onChange).toHaveBeenLastCalledWith(list);
    expect(summary()).toBe(text);
  });
});

describe('schedules the grid cannot show', () => {
  it('warns about minute boundaries, opens the text, and paints whole hours over them', () => {
    const { cell, lit, onChange, textBox } = setup(['08:30-17:00']);
    expect(lit()).toEqual([9, 10, 11, 12, 13, 14, 15, 16]);
    expect(screen.getByText(/This schedule has minute boundaries the grid can't show/)).toBeTruthy();
    expect(textBox()?.value).toBe('08:30-17:00');
    fireEvent.pointerDown(cell(3), { pointerId: 1 });
    expect(onChange).toHaveBeenLastCalledWith(['03:00-04:00', '09:00-17:00']);
    expect(screen.queryByText(/minute boundaries/)).toBeNull();
    expect(textBox()?.value).toBe('03:00-04:00\n09:00-17:00'); // still open: it never closes by itself
  });

  it('shows a value that does not parse as unlit and sends nothing until the user acts', () => {
    const { lit, onChange, summary, textBox } = setup(['09:00-17:00', '']);
    expect(lit()).toEqual([]);
    expect(summary()).toBe('No hours set — the node never serves.');
    expect(
      screen.getByText(
        'The daemon\'s current schedule doesn\'t parse (invalid schedule window "" (want HH:MM-HH:MM)) — fix it in the text below or paint a new one.',
      ),
    ).toBeTruthy();
    expect(textBox()?.value).toBe('09:00-17:00\n');
    expect(onChange).not.toHaveBeenCalled();
  });

  it('opens and closes the text editor on request', () => {
    const { textBox } = setup(['22:00-08:00']);
    const toggle = screen.getByRole('button', { name: '▸ Edit as text' });
    expect(textBox()).toBeNull();
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(toggle.textContent).toBe('▾ Edit as text');
    expect(textBox()?.value).toBe('22:00-08:00');
  });
});

describe('the text editor', () => {
  it("keeps the user's text when the value comes back, and holds back what does not parse", () => {
    const { onChange, textBox } = setup(['08:30-09:00']);
    const typed = '  22:00-08:00\n\n 12:00-13:00 ';
    fireEvent.change(textBox()!, { target: { value: typed } });
    expect(onChange).toHaveBeenLastCalledWith(['22:00-08:00', '12:00-13:00']);
    expect(textBox()!.value).toBe(typed);

    fireEvent.change(textBox()!, { target: { value: `${typed}\n25:00-01:00` } });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(screen.getByText('invalid window start in "25:00-01:00" — not applied.')).toBeTruthy();
    expect(textBox()!.value).toBe(`${typed}\n25:00-01:00`);
  });

  it('takes a new value from outside', () => {
    const onChange = vi.fn();
    const view = render(<ScheduleEditor value={['08:30-09:00']} onChange={onChange} />);
    const box = () => screen.getByRole('textbox', { name: 'Schedule as text' }) as HTMLTextAreaElement;
    fireEvent.change(box(), { target: { value: '08:30-09:00\n\n' } });
    expect(onChange).toHaveBeenLastCalledWith(['08:30-09:00']);
    view.rerender(<ScheduleEditor value={['08:30-09:00']} onChange={onChange} />);
    expect(box().value).toBe('08:30-09:00\n\n'); // the echo: untouched
    view.rerender(<ScheduleEditor value={['07:15-07:45']} onChange={onChange} />);
    expect(box().value).toBe('07:15-07:45');
  });
});

// The key scripts of the end-to-end tests, one key per step: every screen and
// every ending of the converter. `answer(text)` types the text, then Enter.
const answer = (text) => [...text, 'Enter'];

export const SCREEN_SCRIPTS = [
  // Answers that select no screen redraw the menu; an overflowing one is error 6.
  { name: 'menu answers, then error 6 below the prompt',
    steps: ['', '0', 'abc', '11', '-0.5', '32767', '40000'].flatMap(answer) },
  { name: 'options 1 to 3 and the return prompt',
    steps: [...answer('1'), ...answer('10'), ...answer(''), ...answer('2'), ...answer('40'),
            ...answer('0'), ...answer('3'), ...answer('40'), ...answer('5'), ...answer('-1')] },
  { name: 'options 4 to 7',
    steps: [...answer('4'), ...answer('30'), ...answer(''), ...answer('5'), ...answer('30'),
            ...answer(''), ...answer('6'), ...answer('100'), ...answer(''), ...answer('7'),
            ...answer('100'), ...answer(''), ...answer('-32768')] },
  { name: 'options 4 to 7 with Enter alone',
    steps: ['4', '5', '6', '7'].flatMap((o) => [...answer(o), ...answer(''), ...answer('')])
      .concat(answer('-0.6')) },
  { name: 'the calculator, its closing prompt and the reference page',
    steps: [...answer('8'), ...answer('44'), ...answer('.54'), ...answer('1'), ...answer(''),
            ...answer(''), ...answer('2'), ...answer('8'), ...answer(''), ...answer(''),
            ...answer('0.5'), ...answer(''), ...answer('9'), ...answer('-1')] },
  { name: 'a negative return answer leads to the calculator and on to the reference page',
    steps: [...answer('1'), ...answer('10'), ...answer('-1'), ...answer(''), ...answer(''),
            ...answer('-1'), ...answer('')] },
  { name: 'the line editor keys',
    steps: ['1', '2', 'Backspace', 'Left', '3', 'Escape', '4', 'Ctrl+C', 'F1', 'é', 'Backspace',
            'Backspace', 'Backspace', 'Backspace', ...answer('-1')] },
  { name: 'farewell', steps: answer('10') },
  { name: 'farewell for 9.5', steps: answer('9.5') },
  { name: 'error 11 for a zero divisor', steps: [...answer('1'), ...answer('0')] },
  { name: 'error 11 for Enter alone at option 3', steps: [...answer('3'), ...answer('')] },
  { name: 'error 6 for an input too large', steps: [...answer('1'), ...answer('1E39')] },
  { name: 'error 6 for a selection below the range', steps: answer('-32769') },
  { name: 'error 6 for a selection that rounds out of range', steps: answer('32767.5') },
];

// Keys typed ahead all at once, for the sound: the menu tune, both sweeps, a
// staccato tune, the return tune and the farewell tunes.
export const SOUND_SCRIPTS = [
  { name: 'the menu tune and the sweep of option 1', keys: ['1', '10', '', '-1'].flatMap(answer) },
  { name: 'the sweep of option 2 and option 3', keys: ['2', '40', '', '3', '40', '', '-1'].flatMap(answer) },
  { name: 'the farewell tunes', keys: answer('10') },
];

// The screens whose pixels are compared with the native renderer's frames: the
// menu, a result, the reference page and an error report.
export const PIXEL_SCRIPTS = [
  { name: 'the menu and a result of option 1', steps: [...answer('1'), ...answer('10')] },
  { name: 'the reference page', steps: answer('9') },
  { name: 'an error report', steps: [...answer('3'), ...answer('')] },
];

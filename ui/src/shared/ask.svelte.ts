// The program's own yes-or-no question: one at a time, drawn by the shell over everything
// else (the engine's confirm box names the page's address and takes the program's look away).

export interface Question {
  id: number;
  text: string;
  yes: string;
  no: string;
  answer: (yes: boolean) => void;
}

export const askState = $state<{ current: Question | null }>({ current: null });
let asked = 0;

// Resolves true when the user chooses `yes`, false on `no`, Escape or a click outside. A
// question asked while another is shown answers that one "no".
export function ask(text: string, yes = 'OK', no = 'Cancel'): Promise<boolean> {
  askState.current?.answer(false);
  const id = ++asked;
  return new Promise((resolve) => {
    const q: Question = {
      id,
      text,
      yes,
      no,
      answer: (v) => {
        // The state holds a proxy of the question: it is known by its number.
        if (askState.current?.id === id) askState.current = null;
        resolve(v);
      },
    };
    askState.current = q;
  });
}

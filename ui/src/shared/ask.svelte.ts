// The program's own yes-or-no question: one at a time, drawn by the shell over everything
// else (the engine's confirm box names the page's address and takes the program's look away).

export interface Question {
  text: string;
  yes: string;
  no: string;
  answer: (yes: boolean) => void;
}

export const askState = $state<{ current: Question | null }>({ current: null });

// Resolves true when the user chooses `yes`, false on `no`, Escape or a click outside. A
// question asked while another is shown answers that one "no".
export function ask(text: string, yes = 'OK', no = 'Cancel'): Promise<boolean> {
  askState.current?.answer(false);
  return new Promise((resolve) => {
    const q: Question = {
      text,
      yes,
      no,
      answer: (v) => {
        if (askState.current === q) askState.current = null;
        resolve(v);
      },
    };
    askState.current = q;
  });
}

// The unit tests' fakes of the back end hold every call, answer and event to the contract:
// a call the back end would refuse is refused as it would be, and every mismatch fails the
// test that made it (tests/shared/setup.ts).
import { answerProblems, argProblems, eventProblems } from './contract_check';

const found: string[] = [];

// The back end's refusal of the call, or null when the contract takes it.
export function checkCall(cmd: string, args: unknown): string | null {
  const p = argProblems(cmd, args);
  if (p.length === 0) return null;
  found.push(...p);
  return `invalid args for command \`${cmd}\`: ${p.join('; ')}`;
}

// A fake's answer that the back end could not give is noted; the answer goes through.
export function checkAnswer(cmd: string, value: unknown): void {
  found.push(...answerProblems(cmd, value));
}

export function checkEvent(event: string, payload: unknown): void {
  found.push(...eventProblems(event, payload));
}

// The mismatches since the last call, cleared.
export function takeContractProblems(): string[] {
  return found.splice(0);
}

type Bridge = NonNullable<Window['__QUORDESK__']>;
const EXEMPT = Symbol('not held to the contract');

// The bridge with every call, answer and event held to the contract: a call the back end
// would refuse is refused as it would be.
export function checkedBridge(b: Bridge): Bridge {
  if ((b as { [EXEMPT]?: boolean })[EXEMPT]) return b;
  return {
    invoke: async (cmd, args = {}) => {
      const refused = checkCall(cmd, args);
      if (refused) throw refused;
      const answer = await b.invoke(cmd, args);
      checkAnswer(cmd, answer);
      return answer;
    },
    listen: (event, handler) =>
      b.listen(event, (payload) => {
        checkEvent(event, payload);
        handler(payload);
      }),
  };
}

// A bridge left unchecked: for the wrappers' own tests, which pass records through untouched.
export function exemptFromContract(b: Bridge): Bridge {
  return Object.assign(b, { [EXEMPT]: true });
}

// Every bridge a test sets on the window is held to the contract.
export function holdBridgesToContract(): void {
  if (typeof window === 'undefined') return; // a file run in node
  let current: Bridge | undefined;
  Object.defineProperty(window, '__QUORDESK__', {
    configurable: true,
    get: () => current,
    set: (b: Bridge | undefined) => {
      current = b ? checkedBridge(b) : b;
    },
  });
}

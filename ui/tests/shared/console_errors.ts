// The page logs a failed call with console.error. A test that makes a call fail on purpose
// takes those lines, so the run's output holds only what failed, and may check them.
import { onTestFinished, vi } from 'vitest';

// Silences console.error for the rest of the current test and returns what it is given, one
// line a call (an Error as "Error: its message", without its stack).
export function takeConsoleErrors(): string[] {
  const lines: string[] = [];
  const spy = vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => {
    lines.push(args.map((a) => (a instanceof Error ? `${a.name}: ${a.message}` : String(a))).join(' '));
  });
  onTestFinished(() => spy.mockRestore());
  return lines;
}

// Settings fixed when the front end is built (Vite's VITE_* variables). The end-to-end flows
// drive the one program the build makes; they reach the maker's services' fakes by putting
// test values in this window's session storage, read only while a WebDriver session controls
// the page (the program admits one only when started for automated tests).
const TEST_KEY = 'qd.testBuildSettings';

type Env = Record<string, string | undefined>;
const builtIn: Env = (import.meta as unknown as { env?: Env }).env ?? {};

function testValues(): Env {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return {};
  try {
    const v: unknown = JSON.parse(sessionStorage.getItem(TEST_KEY) ?? '{}');
    return v && typeof v === 'object' ? (v as Env) : {};
  } catch {
    return {};
  }
}

// The value of a VITE_* build setting; empty when the build has none.
export function buildSetting(name: string): string {
  const test = testValues()[name];
  return typeof test === 'string' ? test : (builtIn[name] ?? '');
}

// Browser tests: Debian's Chromium driven by playwright-core, the built page served from
// ui/dist on a fixed origin by request routing, and a fake bridge of the real shape set up
// before the page's own scripts run.
import { readFileSync, mkdirSync, existsSync } from 'node:fs';
import { join, normalize, extname, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Dialog, type Page } from 'playwright-core';
import { checkAnswer, checkCall, checkEvent } from '../../tests/shared/contract_guard';

export const ORIGIN = 'http://quordesk.test';
const DIST = resolve(import.meta.dirname, '../../dist');
export const SCREENSHOTS = resolve(import.meta.dirname, '../../../build/screenshots');
export const CHROMIUM = process.env.QD_CHROMIUM ?? '/usr/bin/chromium';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// The bridge's own no-op for settle(): answered in turn, never recorded as a call.
const SETTLE = '__qd_settle';

// With `largeAnswersFetched`, the page fetches a large answer's text from this path.
const LARGE_ANSWER = '/__qd_answer/';
const INLINE_MAX = 16 * 1024;

export type Answer = (args: Record<string, unknown>) => unknown;
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// What these tests lack here, or null: Chromium, and for the page's tests the built page.
export function missingTool(needs: { page: boolean } = { page: true }): string | null {
  if (!existsSync(CHROMIUM)) return `${CHROMIUM} is not installed`;
  if (needs.page && !existsSync(join(DIST, 'index.html'))) {
    return 'ui/dist is missing: run npm run build';
  }
  return null;
}

// True under CI (CI set to anything but "", "0" or "false"): a missing tool fails the run.
export function toolsRequired(): boolean {
  return !['', '0', 'false'].includes(process.env.CI ?? '');
}

// Why a suite must skip here (null when it can run). Under CI a missing tool throws instead,
// failing the file with its name; elsewhere the run ends with a line saying how many tests
// skipped and why (skip_summary.ts).
export function ready(needs: { page: boolean } = { page: true }): string | null {
  const why = missingTool(needs);
  if (why && toolsRequired()) throw new Error(`missing under CI: ${why}`);
  return why;
}

export interface Harness {
  page: Page;
  calls: Call[];
  // Answers by command name; every other command rejects as the back end does.
  answers: Record<string, Answer>;
  emit(event: string, payload: unknown): Promise<void>;
  // A round trip through the bridge behind every answer already due: when it returns, the
  // page has taken those answers and drawn what they change.
  settle(): Promise<void>;
  onDialog(handler: (d: Dialog) => Promise<void>): void;
  screenshot(name: string): Promise<void>;
  close(): Promise<void>;
}

// One Chromium per test file, started by the first test that needs it; each test gets a
// context of its own in it (its own storage, cookies and viewport, as a fresh profile gives).
// Starting Chromium for every test was most of a short test's time on two cores.
let browser: Promise<Browser> | undefined;
function sharedBrowser(): Promise<Browser> {
  browser ??= chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return browser;
}

// Ends the file's Chromium (setup.ts, after the file's last test).
export async function closeBrowser(): Promise<void> {
  const b = browser;
  browser = undefined;
  if (b) await (await b).close();
}

export async function open(
  opts: {
    desktop?: boolean;
    answers?: Record<string, Answer>;
    viewport?: { width: number; height: number };
    initScript?: () => void;
    // Playwright's fake clock, installed before the page's scripts: time runs as usual until
    // a test moves it (page.clock.runFor).
    clock?: boolean;
    // For benchmarks: an answer over 16 KB reaches the page as a fetched text, as the
    // program's reaches it without work on the page's thread; Playwright's hand-over of a
    // return value costs that thread some 100 ms for 500 KB. settle() does not wait for these.
    largeAnswersFetched?: boolean;
  } = {},
) {
  const desktop = opts.desktop ?? true;
  const context: BrowserContext = await (await sharedBrowser()).newContext({
    viewport: opts.viewport ?? { width: 1320, height: 860 },
  });
  const largeAnswers = new Map<string, string>();
  let nextLarge = 1;
  await context.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname.startsWith(LARGE_ANSWER)) {
      const key = url.pathname.slice(LARGE_ANSWER.length);
      const text = largeAnswers.get(key);
      largeAnswers.delete(key);
      if (text === undefined) return route.fulfill({ status: 404 });
      return route.fulfill({ status: 200, body: text, headers: { 'content-type': 'application/json' } });
    }
    const rel = normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '') || 'index.html';
    const file = join(DIST, rel);
    if (!file.startsWith(DIST) || !existsSync(file)) return route.fulfill({ status: 404 });
    await route.fulfill({
      status: 200,
      body: readFileSync(file),
      headers: { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' },
    });
  });
  // Anything but the app's origin never leaves the machine.
  await context.route(/^(?!http:\/\/quordesk\.test\/)/, (route) => route.abort());

  const calls: Call[] = [];
  // The reads every mail screen makes at start, empty unless a test answers them.
  const answers: Record<string, Answer> = {
    list_todos: () => [],
    list_auto_drafts: () => [],
    spam_feedback_count: () => 0,
    spam_local_count: () => 0,
    // The folder shown, told to the back end's round.
    set_open_folder: () => null,
    ...(opts.answers ?? {}),
  };
  let dialogHandler: (d: Dialog) => Promise<void> = (d) => d.dismiss();
  const page = await context.newPage();
  page.on('dialog', (d) => void dialogHandler(d));
  if (opts.initScript) await page.addInitScript(opts.initScript);
  if (opts.clock) await context.clock.install();

  if (desktop) {
    // The answer travels as JSON text that the page parses, as the program hands it.
    const reply = async (cmd: string, args: Record<string, unknown>): Promise<{ ok?: unknown; err?: string }> => {
      if (cmd === SETTLE) return { ok: null };
      calls.push({ cmd, args });
      // A call the back end would refuse is refused, and fails the test (setup.ts).
      const refused = checkCall(cmd, args);
      if (refused) return { err: refused };
      const a = answers[cmd];
      if (!a) return { err: `not implemented yet: ${cmd}` };
      try {
        const answer = (await a(args)) ?? null;
        checkAnswer(cmd, answer);
        return { ok: answer };
      } catch (e) {
        return { err: e instanceof Error ? e.message : String(e) };
      }
    };
    await page.exposeFunction('__qdInvoke', async (cmd: string, args: Record<string, unknown>) => {
      const text = JSON.stringify(await reply(cmd, args));
      if (!opts.largeAnswersFetched || text.length <= INLINE_MAX) return text;
      const key = String(nextLarge++);
      largeAnswers.set(key, text);
      return { fetch: `${LARGE_ANSWER}${key}` };
    });
    await page.addInitScript(() => {
      type W = Window & {
        __qdInvoke(cmd: string, args: unknown): Promise<string | { fetch: string }>;
        __qdListeners: Map<string, Set<(p: unknown) => void>>;
        __qdEmit(event: string, payload: unknown): void;
      };
      const w = window as unknown as W;
      w.__qdListeners = new Map();
      w.__qdEmit = (event, payload) => w.__qdListeners.get(event)?.forEach((h) => h(payload));
      window.__QUORDESK__ = {
        invoke: (cmd, args = {}) =>
          w
            .__qdInvoke(cmd, args)
            .then((t) => (typeof t === 'string' ? t : fetch(t.fetch).then((res) => res.text())))
            .then((text) => {
              const r = JSON.parse(text) as { ok?: unknown; err?: string };
              return 'err' in r ? Promise.reject(r.err) : r.ok;
            }),
        listen: (event, handler) => {
          let set = w.__qdListeners.get(event);
          if (!set) w.__qdListeners.set(event, (set = new Set()));
          set.add(handler);
          return Promise.resolve(() => void set.delete(handler));
        },
      };
    });
  }
  await page.goto(`${ORIGIN}/index.html`);

  const h: Harness = {
    page,
    calls,
    answers,
    emit: (event, payload) => {
      checkEvent(event, payload);
      return page.evaluate(
        ([e, p]) => (window as unknown as { __qdEmit(e: string, p: unknown): void }).__qdEmit(e, p),
        [event, payload] as const,
      );
    },
    settle: async () => {
      if (!desktop) return;
      await page.evaluate(
        (cmd) => (window as unknown as { __qdInvoke(c: string, a: unknown): Promise<unknown> }).__qdInvoke(cmd, {}),
        SETTLE,
      );
    },
    onDialog: (handler) => (dialogHandler = handler),
    screenshot: async (name) => {
      mkdirSync(SCREENSHOTS, { recursive: true });
      await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
    },
    close: () => context.close(),
  };
  return h;
}

// Polls until `pred` holds (no fixed waits in tests).
export async function until(pred: () => boolean, what: string, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A message record as list_messages answers it: read, from "Sender <id>", a minute older
// per id; `over` sets any field.
export function message(id: number, over: Record<string, unknown> = {}) {
  return {
    id,
    account_id: 1,
    folder: 'INBOX',
    uid: id,
    message_id: `<m${id}@example.com>`,
    name: `Sender ${id}`,
    from_addr: `s${id}@example.com`,
    subject: `Subject ${id}`,
    snippet: `Snippet ${id}`,
    date_ts: 1_765_000_000 - id * 60,
    seen: true,
    flagged: false,
    answered: false,
    has_attach: false,
    body_text: null,
    body_html: null,
    ...over,
  };
}

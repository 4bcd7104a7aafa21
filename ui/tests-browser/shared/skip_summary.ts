// The last line of a browser run that skipped tests: how many, and why (outside CI a missing
// Chromium or ui/dist skips the suites; under CI it fails them instead).
import type { Reporter, TestModule } from 'vitest/node';
import { missingTool } from './harness';

export default class SkipSummary implements Reporter {
  onTestRunEnd(modules: ReadonlyArray<TestModule>) {
    let skipped = 0;
    for (const m of modules) {
      if (m.project.name !== 'browser') continue;
      for (const t of m.children.allTests()) if (t.result().state === 'skipped') skipped++;
    }
    if (skipped === 0) return;
    const why = missingTool() ?? 'skipped by the tests themselves';
    process.stdout.write(`\nbrowser tests: ${skipped} skipped: ${why}\n`);
  }
}

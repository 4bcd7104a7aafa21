// A call, answer or event outside the contract with the back end fails the test that made it
// (the harness's fake bridge checks each one).
import { afterAll, afterEach } from 'vitest';
import { takeContractProblems } from '../../tests/shared/contract_guard';
import { closeBrowser } from './harness';

afterEach(() => {
  const problems = takeContractProblems();
  if (problems.length > 0) {
    throw new Error(`outside the contract with the back end:\n  ${problems.join('\n  ')}`);
  }
});

afterAll(closeBrowser);

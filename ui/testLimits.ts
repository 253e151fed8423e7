/**
 * The page suite's time limits, one set for every test file: CI runs the suite
 * on a loaded two-core machine, where loading a lazy module alone can take
 * seconds. Limits only stop a hang; no test measures time with them.
 */

/** How long testing-library's `findBy…` and `waitFor` wait for what they look for. */
export const ASYNC_WAIT_MS = 15_000;

/** How long one test, or one hook, may run. */
export const TEST_LIMIT_MS = 30_000;

// Waiting for a piece of work without waiting for it indefinitely.

/**
 * Resolves once `work` has settled, whether it succeeded or failed, or once `limitMs` have
 * passed, whichever comes first. The work itself goes on either way.
 */
export function settledWithin(work: Promise<unknown>, limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs)
    const done = () => {
      clearTimeout(timer)
      resolve()
    }
    work.then(done, done)
  })
}

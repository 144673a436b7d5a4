import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { settledWithin } from '../src/core/settled_within'
import { deferred, settle } from './harness'

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
})

afterEach(() => {
  vi.useRealTimers()
})

describe('settledWithin', () => {
  it.each([
    ['succeeds', (work: ReturnType<typeof deferred>) => work.resolve('answer')],
    ['fails', (work: ReturnType<typeof deferred>) => work.reject(new Error('refused'))],
  ])('resolves as soon as the work %s, before the limit', async (_name, finish) => {
    const work = deferred()
    let resolved = false
    void settledWithin(work.promise, 100).then(() => {
      resolved = true
    })
    vi.advanceTimersByTime(50)
    await settle()
    expect(resolved).toBe(false)
    finish(work)
    await settle()
    expect(resolved).toBe(true)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('resolves at the limit when the work has not settled', async () => {
    let resolved = false
    void settledWithin(new Promise(() => {}), 100).then(() => {
      resolved = true
    })
    vi.advanceTimersByTime(99)
    await settle()
    expect(resolved).toBe(false)
    vi.advanceTimersByTime(1)
    await settle()
    expect(resolved).toBe(true)
  })
})

import { describe, expect, it } from 'vitest'
import { keepUnchanged } from '../src/core/keep_unchanged'

describe('keepUnchanged', () => {
  const earlier = { pairs: [{ id: 3, status: 'CONNECTED' }], strategies: [{ id: 12, groups: [{ id: 31, pnl: '1' }, { id: 32, pnl: '2' }] }], floating: '1' }

  it('gives the earlier answer itself when nothing changed', () => {
    expect(keepUnchanged(earlier, structuredClone(earlier))).toBe(earlier)
  })

  it('keeps every unchanged part and renews the parts on the way to a change', () => {
    const next = structuredClone(earlier)
    next.strategies[0].groups[1].pnl = '3'
    const kept = keepUnchanged(earlier, next)
    expect(kept).toEqual(next)
    expect(kept).not.toBe(earlier)
    expect(kept.pairs).toBe(earlier.pairs)
    expect(kept.strategies).not.toBe(earlier.strategies)
    expect(kept.strategies[0].groups[0]).toBe(earlier.strategies[0].groups[0])
    expect(kept.strategies[0].groups[1]).not.toBe(earlier.strategies[0].groups[1])
  })

  it.each([
    ['a list that grew', { groups: [{ id: 1 }] }, { groups: [{ id: 1 }, { id: 2 }] }],
    ['a list that shrank', { groups: [{ id: 1 }, { id: 2 }] }, { groups: [{ id: 1 }] }],
    ['a field that appeared', { id: 1 }, { id: 1, reason: null }],
    ['a field that went', { id: 1, reason: null }, { id: 1 }],
    ['a value of another kind', { id: 1 }, { id: '1' }],
    ['nothing before', null, { id: 1 }],
  ])('takes the newer answer for %s', (_name, before, next) => {
    const kept = keepUnchanged(before, next)
    expect(kept).toEqual(next)
    expect(kept).not.toBe(before)
  })
})

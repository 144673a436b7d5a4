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

  describe('lists of records with ids', () => {
    const groups = (ids: number[]) => ids.map((id) => ({ id, status: 'CLOSED', pnl: `${id}` }))

    it('keeps each record by its id when the list moved on by one', () => {
      const before = groups([1, 2, 3, 4])
      const next = [...groups([2, 3, 4]), { id: 5, status: 'OPEN', pnl: '0' }]
      const kept = keepUnchanged(before, next)
      expect(kept).toEqual(next)
      expect(kept.slice(0, 3)).toEqual(before.slice(1))
      kept.slice(0, 3).forEach((entry, index) => expect(entry).toBe(before[index + 1]))
      expect(kept).not.toBe(before)
    })

    it('gives a new list when only the order changed', () => {
      const before = groups([1, 2])
      const kept = keepUnchanged(before, groups([2, 1]))
      expect(kept).toEqual(groups([2, 1]))
      expect(kept).not.toBe(before)
      expect(kept[0]).toBe(before[1])
    })

    it.each([
      ['an entry without an id', [{ id: 1 }, { pnl: '2' }], [{ id: 1 }, { pnl: '2' }]],
      ['two entries with one id', [{ id: 1, pnl: '1' }, { id: 1, pnl: '2' }], [{ id: 1, pnl: '1' }, { id: 1, pnl: '2' }]],
      ['an id that is not a number or text', [{ id: null }, { id: null }], [{ id: null }, { id: null }]],
    ])('matches by place for %s', (_name, before, next) => {
      const kept = keepUnchanged(before, structuredClone(next))
      expect(kept).toBe(before)
    })

    it('renews a record whose id stayed but whose fields changed', () => {
      const before = groups([1, 2])
      const next = groups([1, 2])
      next[1].pnl = '9'
      const kept = keepUnchanged(before, next)
      expect(kept[0]).toBe(before[0])
      expect(kept[1]).not.toBe(before[1])
      expect(kept[1]).toEqual(next[1])
    })
  })
})

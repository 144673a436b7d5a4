import { describe, expect, it } from 'vitest'
import { flag, identifier, integer, label, listItems, numeric, record, records, text } from '../src/api/fields'

describe('field readers', () => {
  const values: [string, unknown][] = [
    ['a text', 'x'],
    ['an empty text', ''],
    ['an integer', 7],
    ['zero', 0],
    ['a fraction', 1.5],
    ['an integer beyond 2^53', 2 ** 53],
    ['NaN', Number.NaN],
    ['infinity', Number.POSITIVE_INFINITY],
    ['true', true],
    ['a record', { a: 1 }],
    ['a list', [1, 2]],
    ['null', null],
    ['nothing', undefined],
  ]

  // What each reader gives for each value above, in the same order.
  it.each([
    ['text', text, ['x', '', null, null, null, null, null, null, null, null, null, null, null]],
    ['integer', integer, [null, null, 7, 0, null, null, null, null, null, null, null, null, null]],
    ['numeric', numeric, [null, null, 7, 0, 1.5, 2 ** 53, null, null, null, null, null, null, null]],
    ['flag', flag, [null, null, null, null, null, null, null, null, true, null, null, null, null]],
    ['label', label, ['x', '', '7', '0', '1.5', String(2 ** 53), null, null, null, null, null, null, null]],
    ['identifier', identifier, ['x', null, 7, 0, 1.5, 2 ** 53, null, null, null, null, null, null, null]],
  ] as const)('%s reads each kind of value into its kind or null', (_name, read, expected) => {
    expect(values.map(([, value]) => (read as (value: unknown) => unknown)(value))).toEqual(expected)
  })
})

describe('nested records and lists', () => {
  it.each([
    ['a list', [1, 2], [1, 2]],
    ['a record with items', { items: [3], total: 1 }, [3]],
    ['a record whose items are no list', { items: 'x' }, []],
    ['null', null, []],
    ['a text', 'text', []],
  ])('listItems reads the rows of %s', (_name, value, expected) => {
    expect(listItems(value)).toEqual(expected)
  })

  it('reads the record entries of a nested list and leaves out the rest', () => {
    expect(records([{ id: 1 }, 7, null, [2], { id: 3 }], (entry) => integer(entry.id))).toEqual([1, 3])
  })

  it.each([
    ['a record', { a: 'x' }, 'x'],
    ['a list', ['x'], null],
    ['a text', 'x', null],
  ])('record reads %s', (_name, value, expected) => {
    expect(record(value, (entry) => text(entry.a))).toBe(expected)
  })
})

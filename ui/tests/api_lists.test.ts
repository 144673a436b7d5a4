import { describe, expect, it } from 'vitest'
import { integer, type JsonRecord } from '../src/api/fields'
import { LIST_MALFORMED, parseListPage, textForm } from '../src/api/lists'

const byId = (entry: JsonRecord) => integer(entry.id)

describe('parseListPage', () => {
  it.each([
    ['items and an integer total', { items: [{ id: 1 }], total: 3 }, true],
    ['no items on the page', { items: [], total: 0 }, true],
    ['a total as text', { items: [], total: '3' }, false],
    ['a fractional total', { items: [], total: 1.5 }, false],
    ['no items', { total: 3 }, false],
    ['items that are no array', { items: {}, total: 0 }, false],
    ['an item that is no record', { items: [{ id: 1 }, 7], total: 2 }, false],
    ['an item that is a list', { items: [[1]], total: 1 }, false],
    ['a bare array', [], false],
    ['null', null, false],
  ])('reads an answer with %s, or refuses it whole', (_name, answer, accepted) => {
    if (accepted) expect(() => parseListPage(answer, byId)).not.toThrow()
    else expect(() => parseListPage(answer, byId)).toThrow(LIST_MALFORMED)
  })

  it('reads each row once and keeps the text form of every field it came with', () => {
    const page = parseListPage({ items: [{ id: 5, account: 'SIM_A1', note: { text: 'Hedge' }, read: false, gone: null }], total: 41 }, byId)
    expect(page.total).toBe(41)
    expect(page.entries).toEqual([{ record: 5, fieldTexts: ['5', 'sim_a1', '{"text":"hedge"}', 'false', ''] }])
  })
})

describe('textForm', () => {
  it.each([
    ['a text', 'SIM_A1', 'SIM_A1'],
    ['a number', 3, '3'],
    ['a record', { a: 1 }, '{"a":1}'],
    ['null', null, ''],
  ])('of %s', (_name, value, expected) => {
    expect(textForm(value)).toBe(expected)
  })
})

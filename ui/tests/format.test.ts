import { describe, expect, it } from 'vitest'
import {
  formatBeijingTime,
  formatCountdown,
  formatMoney,
  display,
  monthCells,
  paymentIdentifier,
} from '../src/core/format'
import { statusLabel, statusTone } from '../src/core/status'
import { premiumOrderRecord as premiumOrder } from './harness'

describe('formatMoney', () => {
  it.each([
    ['1', 'USD', '1 USD'],
    ['1', undefined, '1 USDT'],
    ['-12.50', undefined, '-12.50 USDT'],
    ['0', 'USDT', '0 USDT'],
    [12.5, undefined, '—'],
    ['1.', undefined, '—'],
    ['1e3', undefined, '—'],
    [undefined, undefined, '—'],
  ])('%s with unit %s is %s', (value, unit, expected) => {
    expect(formatMoney(value, unit)).toBe(expected)
  })
})

describe('formatBeijingTime', () => {
  it('shows the instant in Beijing time', () => {
    expect(formatBeijingTime('2026-01-01T16:00:00Z')).toBe('2026年1月2日 00:00')
  })

  it.each([['not a date'], [''], [undefined], [1767283200000]])('shows %s as missing', (value) => {
    expect(formatBeijingTime(value)).toBe('—')
  })
})

describe('formatCountdown', () => {
  const deadline = '2026-01-02T00:00:00Z'
  const at = Date.parse(deadline)
  it.each([
    [at, '已到期'],
    [at + 1000, '已到期'],
    [at - 90061 * 1000, '1 天 01:01:01'],
    [at - 59 * 1000, '0 天 00:00:59'],
    [at - 500, '0 天 00:00:01'],
    [at - 3 * 86400 * 1000, '3 天 00:00:00'],
  ])('at %i shows %s', (now, expected) => {
    expect(formatCountdown(deadline, now)).toBe(expected)
  })

  it('shows an unparsable deadline as unconfirmed', () => {
    expect(formatCountdown('later', at)).toBe('未确认')
    expect(formatCountdown(undefined, at)).toBe('未确认')
  })
})

describe('monthCells', () => {
  it('starts February 2026 on Sunday after six blanks', () => {
    const cells = monthCells('2026-02')
    expect(cells).toHaveLength(34)
    expect(cells.slice(0, 6)).toEqual(Array(6).fill(null))
    expect(cells[6]).toBe('2026-02-01')
    expect(cells[33]).toBe('2026-02-28')
  })

  it.each([
    ['2024-02', 3, 29],
    ['2025-12', 0, 31],
    ['2026-06', 0, 30],
  ])('%s has %i blanks and %i days', (month, blanks, days) => {
    const cells = monthCells(month)
    expect(cells.filter((c) => c === null)).toHaveLength(blanks)
    expect(cells.length - blanks).toBe(days)
  })

  it.each(['2026-13', '2026-00', '2026-1', '26-01', ''])('gives nothing for %s', (month) => {
    expect(monthCells(month)).toEqual([])
  })
})

describe('status labels and tones', () => {
  it.each([
    ['ACTIVE', '有效', 'positive'],
    ['REVOKED', '已撤销', 'neutral'],
    ['CANCELLED', '已撤销', 'negative'],
    ['CLOSE_REQUESTED', '已请求全平', 'neutral'],
    ['ERROR', 'ERROR', 'negative'],
    ['OPEN', 'OPEN', 'neutral'],
    ['CONFIRMED', '已确认', 'positive'],
    ['active', 'active', 'neutral'],
    ['constructor', 'constructor', 'neutral'],
  ])('%s reads %s in tone %s', (code, label, tone) => {
    expect(statusLabel(code)).toBe(label)
    expect(statusTone(code)).toBe(tone)
  })

  it('shows a missing code as not returned', () => {
    expect(statusLabel(undefined)).toBe('未返回')
    expect(statusLabel(3)).toBe('未返回')
    expect(statusTone(null)).toBe('neutral')
  })
})

describe('display', () => {
  it.each([
    ['a text', 'SIM_A1', undefined, 'SIM_A1'],
    ['a number', 3, undefined, '3'],
    ['zero', 0, undefined, '0'],
    ['an empty text', '', undefined, '—'],
    ['nothing', null, undefined, '—'],
    ['no value at all', undefined, undefined, '—'],
    ['a number that is not finite', Number.NaN, undefined, '—'],
    ['nothing, with the view\'s own word', null, '未上报', '未上报'],
  ])('shows %s', (_name, value, fallback, expected) => {
    expect(display(value, fallback)).toBe(expected)
  })
})

describe('paymentIdentifier', () => {
  const order = premiumOrder()

  it('joins purpose, order number and the address exactly as received', () => {
    expect(paymentIdentifier(order)).toBe(`kelo-simulation:PREMIUM:D-0b7e6c2a-4f1d-4c3e-9a5b-1c2d3e4f5a6b:${order.address as string}`)
  })

  it('refuses an order that fails the check', () => {
    expect(() => paymentIdentifier({ ...order, network: 1 })).toThrow('模拟订单校验失败')
  })
})

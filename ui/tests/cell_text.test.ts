import { describe, expect, it } from 'vitest'
import { cellText, detailText, isMonoColumn, isNumericColumn, type CellValue } from '../src/core/cell_text'

const HASH = '0x' + 'ab'.repeat(32)

describe('cellText', () => {
  it.each([
    ['an absent value', 'title', {}, '—'],
    ['null', 'title', { title: null }, '—'],
    ['an empty text', 'title', { title: '' }, '—'],
    ['a timestamp in Beijing time', 'createdAt', { createdAt: '2026-01-01T16:00:00Z' }, '2026年1月2日 00:00'],
    ['an unparsable timestamp', 'lastSeenAt', { lastSeenAt: 'soon' }, '—'],
    ['a status label', 'status', { status: 'PAID' }, '已到账'],
    ['an insurance status label', 'insuranceStatus', { insuranceStatus: 'ACTIVE' }, '有效'],
    ['an unknown status as its code', 'status', { status: 'OPEN' }, 'OPEN'],
    ['a result in USD', 'pnl', { pnl: '-12.5', currency: 'USDT' }, '-12.5 USD'],
    ['an amount in the row currency', 'amount', { amount: '3.5', currency: 'USD' }, '3.5 USD'],
    ['a balance in the row currency', 'balance', { balance: '10', currency: 'USD' }, '10 USD'],
    ['a premium in USDT without currency', 'premium', { premium: '1.2' }, '1.2 USDT'],
    ['paid and remaining in USDT', 'remaining', { remaining: '0.50' }, '0.50 USDT'],
    ['money given as a number', 'amount', { amount: 12 }, '—'],
    ['a true boolean', 'read', { read: true }, '是'],
    ['a false boolean', 'eligible', { eligible: false }, '否'],
    ['a long hash shortened', 'txHash', { txHash: HASH }, `${HASH.slice(0, 14)}…${HASH.slice(-5)}`],
    ['a text of 40 characters whole', 'address', { address: 'a'.repeat(40) }, 'a'.repeat(40)],
    ['a number as text', 'round', { round: 3 }, '3'],
    ['zero, which is a value', 'round', { round: 0 }, '0'],
    ['the premium balance a ledger row shows', 'account', { account: 'PREMIUM' }, '保费余额'],
    ['the available balance a ledger row shows', 'account', { account: 'AVAILABLE' }, '可用余额'],
    ['an account the page does not know as sent', 'account', { account: 'BONUS' }, 'BONUS'],
    ['a missing account', 'account', { account: null }, '—'],
  ])('shows %s', (_name, key, row, expected) => {
    const cells = row as Record<string, CellValue | undefined>
    expect(cellText(key, cells[key] ?? null, (cells.currency as string | undefined) ?? null)).toBe(expected)
  })

  it('applies the first matching rule: a null eligibility is missing, not a boolean', () => {
    expect(cellText('eligible', null)).toBe('—')
  })
})

describe('detailText', () => {
  it.each([
    ['a long hash whole', 'txHash', HASH, HASH],
    ['a boolean as true', 'read', true, 'true'],
    ['a boolean as false', 'eligible', false, 'false'],
    ['a status label', 'status', 'REVOKED', '已撤销'],
    ['a timestamp in Beijing time', 'expiresAt', '2026-01-01T16:00:00Z', '2026年1月2日 00:00'],
    ['an absent value', 'reason', null, '—'],
    ['an amount without its unit', 'amount', '10.5', '10.5'],
  ])('shows %s', (_name, key, value, expected) => {
    expect(detailText(key, value)).toBe(expected)
  })
})

describe('isMonoColumn', () => {
  it.each([
    ['id', true],
    ['orderNo', true],
    ['deviceId', true],
    ['txHash', true],
    ['amount', false],
  ])('%s uses the number style: %s', (key, expected) => {
    expect(isMonoColumn(key)).toBe(expected)
  })
})

describe('isNumericColumn', () => {
  it.each([
    ['amount', true],
    ['balance', true],
    ['pnl', true],
    ['premium', true],
    ['lots', true],
    ['points', true],
    ['id', false],
    ['account', false],
    ['createdAt', false],
  ])('%s lines up at the right: %s', (key, expected) => {
    expect(isNumericColumn(key)).toBe(expected)
  })
})

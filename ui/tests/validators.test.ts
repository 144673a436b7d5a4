import { describe, expect, it } from 'vitest'
import {
  PREMIUM_CONTRACT,
  isAuthChallenge,
  isDecimalAmount,
  isEvmAddress,
  isPositiveId,
  isPremiumOrder,
  isSameAmount,
  isSameOrderSnapshot,
  isSameSession,
  isSimulationEnvironment,
  isUsablePreview,
  isValidPair,
  isValidStrategyInput,
  parseUtcInstant,
} from '../src/core/validators'
import { parseChallenge, parseEnvironment } from '../src/api/auth'
import { parseSessionView } from '../src/api/session'
import { parseStrategyPreview } from '../src/api/strategy'
import { premiumOrderRecord } from './harness'

// The records the checks look at are read from answers as the page reads them, so that a field
// of the wrong kind arrives as it would in the page.

describe('isDecimalAmount', () => {
  it.each([
    ['0.000001', 6, true],
    ['1', 6, true],
    ['10.5', 6, true],
    ['999999999999999999', 6, true],
    ['0', 6, false],
    ['0.0', 6, false],
    ['0.000000', 6, false],
    ['0.0000001', 6, false],
    ['1.1234567', 6, false],
    ['1000000000000000000', 6, false],
    ['01', 6, false],
    ['1.', 6, false],
    ['.5', 6, false],
    ['+1', 6, false],
    ['-1', 6, false],
    ['1e3', 6, false],
    [' 1', 6, false],
    ['', 6, false],
    ['1.25', 2, true],
    ['1.255', 2, false],
  ])('%s with %i decimals is %s', (value, decimals, expected) => {
    expect(isDecimalAmount(value, decimals)).toBe(expected)
  })

  it('uses six decimals when none is given and refuses non-texts', () => {
    expect(isDecimalAmount('0.123456')).toBe(true)
    expect(isDecimalAmount('0.1234567')).toBe(false)
    expect(isDecimalAmount(1)).toBe(false)
    expect(isDecimalAmount(null)).toBe(false)
  })
})

describe('isEvmAddress and isPositiveId', () => {
  it.each([
    ['0x' + 'a'.repeat(40), true],
    ['0x' + 'A1'.repeat(20), true],
    ['0x' + '0'.repeat(40), false],
    ['0x' + 'a'.repeat(39), false],
    ['0x' + 'g'.repeat(40), false],
    ['1x' + 'a'.repeat(40), false],
  ])('address %s is %s', (value, expected) => {
    expect(isEvmAddress(value)).toBe(expected)
  })

  it.each([
    [1, true],
    [Number.MAX_SAFE_INTEGER, true],
    [0, false],
    [-1, false],
    [1.5, false],
    [Number.MAX_SAFE_INTEGER + 1, false],
    ['1', false],
  ])('id %s is %s', (value, expected) => {
    expect(isPositiveId(value)).toBe(expected)
  })
})

describe('isSimulationEnvironment', () => {
  const good = { status: 'UP', version: '2.0.0', environment: 'SIMULATION', realFunds: false, liveTrading: false, payoutLimit: '0.000000' }

  it('accepts the six required values, with further members', () => {
    expect(isSimulationEnvironment(parseEnvironment(good))).toBe(true)
    expect(isSimulationEnvironment(parseEnvironment({ ...good, extra: 1 }))).toBe(true)
  })

  it.each([
    ['payoutLimit as text 0', { payoutLimit: '0' }],
    ['payoutLimit as number 0', { payoutLimit: 0 }],
    ['payoutLimit 0.00', { payoutLimit: '0.00' }],
    ['realFunds as text', { realFunds: 'false' }],
    ['liveTrading missing', { liveTrading: undefined }],
    ['liveTrading null', { liveTrading: null }],
    ['version 2.0.1', { version: '2.0.1' }],
    ['lower-case environment', { environment: 'simulation' }],
    ['status DOWN', { status: 'DOWN' }],
  ])('refuses %s', (_name, change) => {
    expect(isSimulationEnvironment(parseEnvironment({ ...good, ...change }))).toBe(false)
  })

  it('refuses no record', () => {
    expect(isSimulationEnvironment(null)).toBe(false)
    expect(isSimulationEnvironment(undefined)).toBe(false)
  })
})

describe('parseUtcInstant', () => {
  it.each([
    ['2026-01-01T16:00:00Z', Date.UTC(2026, 0, 1, 16)],
    ['2026-01-01T16:00:00.5Z', Date.UTC(2026, 0, 1, 16, 0, 0, 500)],
    ['2026-01-01T16:00:00.123456789Z', Date.UTC(2026, 0, 1, 16, 0, 0, 123)],
    ['2024-02-29T00:00:00Z', Date.UTC(2024, 1, 29)],
  ])('reads %s', (text, expected) => {
    expect(parseUtcInstant(text)).toBe(expected)
  })

  it.each([
    '2026-02-30T00:00:00Z',
    '2025-02-29T00:00:00Z',
    '2026-01-01T24:00:00Z',
    '2026-01-01T16:00:00',
    '2026-01-01T16:00:00+08:00',
    '2026-01-01 16:00:00Z',
    '2026-01-01T16:00:00.Z',
    '2026-01-01T16:00:00.1234567890Z',
    '',
  ])('refuses %s', (text) => {
    expect(parseUtcInstant(text)).toBeNaN()
  })

  it('refuses non-texts', () => {
    expect(parseUtcInstant(0)).toBeNaN()
  })
})

describe('isValidPair', () => {
  it.each([
    ['SIM_A', 'SIM_B', 'EURUSD', true],
    ['SIM_' + 'A'.repeat(24), 'SIM_B_2', 'XAU.USD+', true],
    ['SIM_', 'SIM_B', 'EURUSD', false],
    ['SIM_a', 'SIM_B', 'EURUSD', false],
    ['SIM_A', 'SIM_A', 'EURUSD', false],
    ['SIM_' + 'A'.repeat(25), 'SIM_B', 'EURUSD', false],
    ['ACC_A', 'SIM_B', 'EURUSD', false],
    ['SIM_A', 'SIM_B', '', false],
    ['SIM_A', 'SIM_B', 'EUR USD', false],
    ['SIM_A', 'SIM_B', 'X'.repeat(25), false],
  ])('%s / %s / %s is %s', (a, b, symbol, expected) => {
    expect(isValidPair(a, b, symbol)).toBe(expected)
  })
})

describe('isValidStrategyInput', () => {
  it.each([
    ['lots 1000', ['1000', '10', '10', 1], true],
    ['lots 1000.01', ['1000.01', '10', '10', 1], false],
    ['lots 0.001', ['0.001', '10', '10', 1], false],
    ['lots 0.01', ['0.01', '10', '10', 1], true],
    ['stop loss 12345678.99', ['1', '12345678.99', '10', 1], true],
    ['stop loss 123456789', ['1', '123456789', '10', 1], false],
    ['take profit 123456789', ['1', '10', '123456789', 1], false],
    ['take profit 0', ['1', '10', '0', 1], false],
    ['group count 2147483647', ['1', '10', '10', 2147483647], true],
    ['group count 2147483648', ['1', '10', '10', 2147483648], false],
    ['group count 0', ['1', '10', '10', 0], false],
    ['group count 1.5', ['1', '10', '10', 1.5], false],
    ['group count as text', ['1', '10', '10', '1'], false],
  ])('%s', (_name, [lots, stopLoss, takeProfit, groups], expected) => {
    expect(isValidStrategyInput(lots, stopLoss, takeProfit, groups)).toBe(expected)
  })
})

describe('isAuthChallenge', () => {
  it.each([
    [{ challengeId: 'c-1', question: '1 + 2 = ?' }, true],
    [{ challengeId: 5 }, true],
    [{ challengeId: '' }, false],
    [{ challengeId: null }, false],
    [{ question: '1 + 2 = ?' }, false],
    [['c-1'], false],
    [null, false],
  ])('%j names a challenge: %s', (answer, expected) => {
    expect(isAuthChallenge(parseChallenge(answer))).toBe(expected)
  })
})

describe('isSameSession', () => {
  const device = '0b7e6c2a-4f1d-4c3e-9a5b-1c2d3e4f5a6b'
  const raw = { id: 7, username: 'trader', deviceId: device, expiresAt: '2026-03-01T00:00:00Z' }
  const stored = parseSessionView(raw)
  const view = (change: Record<string, unknown>) => parseSessionView({ ...raw, ...change })

  it('accepts the same user, device and instant written differently', () => {
    expect(isSameSession(stored, view({ expiresAt: '2026-03-01T00:00:00.000Z' }), device)).toBe(true)
  })

  it.each([
    ['another user id', { id: 8 }, device],
    ['another user name', { username: 'other' }, device],
    ['another device', { deviceId: 'ffffffff-4f1d-4c3e-9a5b-1c2d3e4f5a6b' }, device],
    ['another expiry', { expiresAt: '2026-03-02T00:00:00Z' }, device],
    ['an unparsable expiry', { expiresAt: 'soon' }, device],
    ['an empty device identity', {}, ''],
  ])('refuses %s', (_name, change, deviceId) => {
    expect(isSameSession(stored, view(change), deviceId)).toBe(false)
  })

  it('refuses a stored id that is not a safe integer and two unparsable expiries', () => {
    expect(isSameSession(view({ id: 1.5 }), view({ id: 1.5 }), device)).toBe(false)
    expect(isSameSession(view({ expiresAt: 'x' }), view({ expiresAt: 'x' }), device)).toBe(false)
  })
})

const order = premiumOrderRecord()

describe('isPremiumOrder', () => {
  it('accepts a well-formed order, also with the contract in upper case', () => {
    expect(isPremiumOrder(order)).toBe(true)
    expect(isPremiumOrder(premiumOrderRecord({ contract: '0x' + PREMIUM_CONTRACT.slice(2).toUpperCase() }))).toBe(true)
  })

  it.each([
    ['another purpose', { purpose: 'DEPOSIT' }],
    ['a zero id', { id: 0 }],
    ['a missing uid', { uid: undefined }],
    ['a fractional address version', { addressVersion: 1.5 }],
    ['another network', { network: 1 }],
    ['the network as text', { network: '42161' }],
    ['other decimals', { decimals: 18 }],
    ['a zero amount', { amount: '0' }],
    ['an amount as number', { amount: 25.5 }],
    ['an invalid address', { address: '0x123' }],
    ['another contract', { contract: '0x' + '2'.repeat(40) }],
    ['the address equal to the contract', { address: PREMIUM_CONTRACT }],
    ['the address equal to the contract in upper case', { address: '0x' + PREMIUM_CONTRACT.slice(2).toUpperCase() }],
    ['an expiry before creation', { expiresAt: '2025-12-31T23:00:00Z' }],
    ['an expiry equal to creation', { expiresAt: '2026-01-01T00:00:00Z' }],
    ['an impossible creation date', { createdAt: '2026-02-30T00:00:00Z', expiresAt: '2026-03-05T00:00:00Z' }],
    ['an unknown status', { status: 'OPEN' }],
    ['an upper-case order number', { orderNo: 'D-0B7E6C2A-4F1D-4C3E-9A5B-1C2D3E4F5A6B' }],
    ['an order number without prefix', { orderNo: '0b7e6c2a-4f1d-4c3e-9a5b-1c2d3e4f5a6b' }],
  ])('refuses %s', (_name, change) => {
    expect(isPremiumOrder(premiumOrderRecord(change))).toBe(false)
  })

  it('refuses no order', () => {
    expect(isPremiumOrder(null)).toBe(false)
  })
})

describe('isSameOrderSnapshot and isSameAmount', () => {
  it('lets status, hash and reason move but nothing else', () => {
    expect(isSameOrderSnapshot(order, premiumOrderRecord({ status: 'PAID', txHash: '0xabc', reason: 'x' }))).toBe(true)
    expect(isSameOrderSnapshot(order, premiumOrderRecord({ address: '0x' + '3'.repeat(40) }))).toBe(false)
    expect(isSameOrderSnapshot(order, premiumOrderRecord({ amount: '25.50' }))).toBe(false)
  })

  it.each([
    ['10.500', '10.5', true],
    ['10.000', '10', true],
    ['100', '100', true],
    ['100', '10', false],
    ['10.5', '10.05', false],
    ['0', '0', false],
    ['1.0000001', '1', false],
  ])('%s and %s are the same: %s', (a, b, expected) => {
    expect(isSameAmount(a, b)).toBe(expected)
  })
})

describe('isUsablePreview', () => {
  const now = Date.UTC(2026, 0, 1)
  const base = {
    allowed: true,
    previewId: 'p-1',
    marginA: '10',
    marginB: '10',
    stopConditions: 'loss',
    expiresAt: '2026-01-01T00:05:00Z',
    premium: '0.00',
  }
  const insured = { ...base, terms: 'cover terms', coverage: '100', premium: '2.5' }

  it('accepts an uninsured preview with a zero premium and an insured one with amounts', () => {
    expect(isUsablePreview(parseStrategyPreview(base), false, now)).toBe(true)
    expect(isUsablePreview(parseStrategyPreview({ ...base, premium: '0' }), false, now)).toBe(true)
    expect(isUsablePreview(parseStrategyPreview(insured), true, now)).toBe(true)
  })

  it.each([
    ['not allowed', { allowed: 'true' }, false],
    ['without preview id', { previewId: '' }, false],
    ['with empty stop conditions', { stopConditions: '' }, false],
    ['with stop conditions given as a list', { stopConditions: ['loss'] }, false],
    ['expiring now', { expiresAt: '2026-01-01T00:00:00Z' }, false],
    ['with unparsable expiry', { expiresAt: 'later' }, false],
    ['uninsured with a premium', { premium: '1' }, false],
    ['uninsured with premium as number', { premium: 0 }, false],
    ['insured without terms', { ...insured, terms: undefined }, true],
    ['insured with a zero coverage', { ...insured, coverage: '0' }, true],
  ])('refuses a preview %s', (_name, change, withCover) => {
    expect(isUsablePreview(parseStrategyPreview({ ...(withCover ? insured : base), ...change }), withCover, now)).toBe(false)
  })
})

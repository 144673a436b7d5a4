import { describe, expect, it } from 'vitest'
import { defaultParameters, isPreviewableBody, strategyBody, strategyFingerprint, type StrategyParameters } from '../src/core/strategy_request'

const PAIR = { accountA: 'SIM_A1', accountB: 'SIM_B1', symbol: 'XAUUSD' }

function params(change: Partial<StrategyParameters> = {}): StrategyParameters {
  return { ...defaultParameters(), lots: '0.10', stopLoss: '50', takeProfit: '80.5', ...change }
}

describe('strategyBody', () => {
  it('starts from the defaults of the form', () => {
    expect(defaultParameters()).toEqual({ mode: 'SINGLE', lots: '', direction: 'BUY', totalGroups: 1, stopLoss: '', takeProfit: '' })
  })

  it.each([
    ['SINGLE', 7, 1],
    ['SINGLE', '', 1],
    ['MULTI', 7, 7],
    ['MULTI', '', ''],
  ] as const)('in %s mode with %j typed sends %j groups', (mode, typed, sent) => {
    expect(strategyBody(params({ mode, totalGroups: typed }), 3, true).totalGroups).toBe(sent)
  })

  it('carries the pair and the insurance choice beside the parameters', () => {
    expect(strategyBody(params(), 3, false)).toEqual({
      mode: 'SINGLE', lots: '0.10', direction: 'BUY', totalGroups: 1, stopLoss: '50', takeProfit: '80.5', pairId: 3, insured: false,
    })
  })
})

describe('strategyFingerprint', () => {
  const base = strategyFingerprint(strategyBody(params(), 3, true), PAIR)

  it('is the same for the same inputs', () => {
    expect(strategyFingerprint(strategyBody(params(), 3, true), { ...PAIR })).toBe(base)
  })

  it.each([
    ['lots', () => strategyFingerprint(strategyBody(params({ lots: '0.11' }), 3, true), PAIR)],
    ['direction', () => strategyFingerprint(strategyBody(params({ direction: 'SELL' }), 3, true), PAIR)],
    ['mode', () => strategyFingerprint(strategyBody(params({ mode: 'MULTI' }), 3, true), PAIR)],
    ['stop loss', () => strategyFingerprint(strategyBody(params({ stopLoss: '51' }), 3, true), PAIR)],
    ['take profit', () => strategyFingerprint(strategyBody(params({ takeProfit: '81' }), 3, true), PAIR)],
    ['pair id', () => strategyFingerprint(strategyBody(params(), 4, true), PAIR)],
    ['insurance', () => strategyFingerprint(strategyBody(params(), 3, false), PAIR)],
    ['alias A', () => strategyFingerprint(strategyBody(params(), 3, true), { ...PAIR, accountA: 'SIM_A2' })],
    ['alias B', () => strategyFingerprint(strategyBody(params(), 3, true), { ...PAIR, accountB: 'SIM_B2' })],
    ['symbol', () => strategyFingerprint(strategyBody(params(), 3, true), { ...PAIR, symbol: 'EURUSD' })],
    ['a vanished pair', () => strategyFingerprint(strategyBody(params(), 3, true), null)],
  ])('changes with the %s', (_name, other) => {
    expect(other()).not.toBe(base)
  })

  it('does not change with a group count that SINGLE mode ignores', () => {
    expect(strategyFingerprint(strategyBody(params({ totalGroups: 9 }), 3, true), PAIR)).toBe(base)
  })

  it('keeps a text and a number apart', () => {
    const asText = strategyFingerprint(strategyBody(params({ mode: 'MULTI', totalGroups: '2' }), 3, true), PAIR)
    const asNumber = strategyFingerprint(strategyBody(params({ mode: 'MULTI', totalGroups: 2 }), 3, true), PAIR)
    expect(asText).not.toBe(asNumber)
  })
})

describe('isPreviewableBody', () => {
  it.each([
    ['lots 1000 with stop loss 50 and take profit 80.5', params({ lots: '1000' }), true],
    ['lots 1000.5', params({ lots: '1000.5' }), false],
    ['a stop loss with three decimals', params({ stopLoss: '12.345' }), false],
    ['empty lots', params({ lots: '' }), false],
    ['MULTI with two groups', params({ mode: 'MULTI', totalGroups: 2 }), true],
    ['MULTI with one group', params({ mode: 'MULTI', totalGroups: 1 }), false],
    ['MULTI with an empty count', params({ mode: 'MULTI', totalGroups: '' }), false],
    ['SINGLE whatever was typed', params({ mode: 'SINGLE', totalGroups: '' }), true],
  ])('%s: %s', (_name, form, expected) => {
    expect(isPreviewableBody(strategyBody(form, 3, true))).toBe(expected)
  })
})

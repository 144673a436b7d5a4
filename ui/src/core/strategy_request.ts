// The strategy form, the request body that preview and start send for it, and the fingerprint
// that ties a preview to exactly the parameters, pair and insurance choice it was made for.
import type { AccountPair } from '../api/trading'
import type { StrategyRequest } from '../api/strategy'
import { isValidStrategyInput } from './validators'

export type StrategyMode = StrategyRequest['mode']
export type StrategyDirection = StrategyRequest['direction']

export interface StrategyParameters {
  mode: StrategyMode
  lots: string
  direction: StrategyDirection
  /** A number field: the engine gives '' while it is empty or not a number. */
  totalGroups: number | string
  stopLoss: string
  takeProfit: string
}

export const DEFAULT_PARAMETERS: Readonly<StrategyParameters> = Object.freeze({
  mode: 'SINGLE',
  lots: '',
  direction: 'BUY',
  totalGroups: 1,
  stopLoss: '',
  takeProfit: '',
})

export function defaultParameters(): StrategyParameters {
  return { ...DEFAULT_PARAMETERS }
}

export type StrategyBody = StrategyRequest

/** The body of a preview or start; a single-group strategy always sends one group. */
export function strategyBody(parameters: StrategyParameters, pairId: number | null, insured: boolean): StrategyBody {
  return {
    mode: parameters.mode,
    lots: parameters.lots,
    direction: parameters.direction,
    totalGroups: parameters.mode === 'SINGLE' ? 1 : parameters.totalGroups,
    stopLoss: parameters.stopLoss,
    takeProfit: parameters.takeProfit,
    pairId,
    insured,
  }
}

/** The parts of the chosen pair that a preview depends on. */
export type PairIdentity = Pick<AccountPair, 'accountA' | 'accountB' | 'symbol'>

/**
 * A text that changes whenever the body or the chosen pair's aliases or symbol change. Fields are
 * listed in a fixed order so that equal inputs always give equal texts.
 */
export function strategyFingerprint(body: StrategyBody, pair: PairIdentity | null | undefined): string {
  return JSON.stringify([
    body.mode,
    body.lots,
    body.direction,
    body.totalGroups,
    body.stopLoss,
    body.takeProfit,
    body.pairId,
    body.insured,
    pair?.accountA ?? null,
    pair?.accountB ?? null,
    pair?.symbol ?? null,
  ])
}

/** Whether the form may be sent for a preview: valid amounts and, for several groups, at least two. */
export function isPreviewableBody(body: StrategyBody): boolean {
  if (!isValidStrategyInput(body.lots, body.stopLoss, body.takeProfit, body.totalGroups)) return false
  return body.mode !== 'MULTI' || (typeof body.totalGroups === 'number' && body.totalGroups >= 2)
}

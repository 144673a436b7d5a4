// Starting a strategy: POST "/trading/preview", POST "/trading/start" and GET
// "/trading/requests/{number}", which settles a start whose outcome was unknown.
import { callService } from './client'
import { flag, identifier, isRecord, record, text } from './fields'

/** The parameters, pair and insurance choice that preview and start send. */
export interface StrategyRequest {
  mode: 'SINGLE' | 'MULTI'
  lots: string
  /** The A side's direction; the B side takes the opposite. */
  direction: 'BUY' | 'SELL'
  /** A number field: the engine gives '' while it is empty or not a number. */
  totalGroups: number | string
  stopLoss: string
  takeProfit: string
  pairId: number | null
  insured: boolean
}

/** The answer of a strategy preview. */
export interface StrategyPreview {
  allowed: boolean | null
  previewId: string | number | null
  marginA: string | null
  marginB: string | null
  premium: string | null
  coverage: string | null
  terms: string | null
  stopConditions: string | null
  reason: string | null
  expiresAt: string | null
}

/** The answer of a start. */
export interface StartAnswer {
  id: string | number | null
  status: string | null
}

/** What the service knows of a start's request number. */
export interface StartRequestStatus {
  status: string | null
  reason: string | null
}

/** A preview answer; one that is no record reads as an empty preview. */
export function parseStrategyPreview(answer: unknown): StrategyPreview {
  const entry = isRecord(answer) ? answer : {}
  return {
    allowed: flag(entry.allowed),
    previewId: identifier(entry.previewId),
    marginA: text(entry.marginA),
    marginB: text(entry.marginB),
    premium: text(entry.premium),
    coverage: text(entry.coverage),
    terms: text(entry.terms),
    stopConditions: text(entry.stopConditions),
    reason: text(entry.reason),
    expiresAt: text(entry.expiresAt),
  }
}

/** The preview of exactly this request. */
export async function previewStrategy(request: StrategyRequest): Promise<StrategyPreview> {
  return parseStrategyPreview(await callService('/trading/preview', 'POST', { body: { ...request } }))
}

export async function startStrategy(
  request: StrategyRequest & { previewId: string | number | null; requestId: string },
): Promise<StartAnswer> {
  const answer = await callService('/trading/start', 'POST', { body: { ...request } })
  return {
    id: isRecord(answer) ? identifier(answer.id) : null,
    status: isRecord(answer) ? text(answer.status) : null,
  }
}

export function parseStartRequest(answer: unknown): StartRequestStatus | null {
  return record(answer, (entry) => ({ status: text(entry.status), reason: text(entry.reason) }))
}

export async function getStartRequest(requestId: string): Promise<StartRequestStatus | null> {
  return parseStartRequest(await callService(`/trading/requests/${encodeURIComponent(requestId)}`))
}

// Records the page receives from the native core and the service, as far as the page reads them.
// Every field is optional because the values come from outside and are validated before use.

/** The signed-in session as the page sees it: the sign-in answer without its credential. */
export interface SessionView {
  id?: unknown
  username?: unknown
  deviceId?: unknown
  expiresAt?: unknown
  permissions?: unknown
  superAdmin?: unknown
  [key: string]: unknown
}

/** The service's "/health" record. */
export interface ServiceEnvironment {
  status?: unknown
  version?: unknown
  environment?: unknown
  realFunds?: unknown
  liveTrading?: unknown
  payoutLimit?: unknown
  [key: string]: unknown
}

/** The local bridge's health result as `bridge_health` returns it. */
export interface BridgeHealth {
  [key: string]: unknown
}

/** The answer of GET "/auth/challenge". */
export interface AuthChallenge {
  challengeId?: unknown
  question?: unknown
  expiresAt?: unknown
}

/** The answer of GET "/users/overview". */
export interface UserOverview {
  serverTime?: unknown
  openGroups?: unknown
  unread?: unknown
  assets?: unknown
  totpEnabled?: unknown
  payoutAddress?: unknown
  level?: unknown
  [key: string]: unknown
}

/** The answer of GET "/trading/workspace"; its views read it field by field. */
export type WorkspaceSnapshot = Record<string, unknown>

/** A premium top-up payment order. */
export interface PremiumOrder {
  id?: unknown
  uid?: unknown
  purpose?: unknown
  orderNo?: unknown
  address?: unknown
  amount?: unknown
  contract?: unknown
  addressVersion?: unknown
  network?: unknown
  decimals?: unknown
  createdAt?: unknown
  expiresAt?: unknown
  status?: unknown
  txHash?: unknown
  reason?: unknown
}

/** The answer of a strategy preview. */
export interface StrategyPreview {
  allowed?: unknown
  previewId?: unknown
  marginA?: unknown
  marginB?: unknown
  stopConditions?: unknown
  terms?: unknown
  premium?: unknown
  coverage?: unknown
  expiresAt?: unknown
  [key: string]: unknown
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// Premium top-up orders and payment sources: the lists "/payments/orders" and
// "/payments/sources", GET "/payments/orders/{id}", and the top-ups, sources and payment clues
// posted to "/payments/…".
import { callService, type RequestBody } from './client'
import { integer, numeric, record, text, type JsonRecord } from './fields'
import { parseListPage, type ListPage, type PageQuery } from './lists'

/** A premium top-up payment order as the service returns it. */
export interface PremiumOrder {
  id: number | null
  uid: number | null
  purpose: string | null
  orderNo: string | null
  address: string | null
  amount: string | null
  contract: string | null
  addressVersion: number | null
  network: number | null
  decimals: number | null
  createdAt: string | null
  expiresAt: string | null
  status: string | null
  txHash: string | null
  reason: string | null
}

export interface PaymentSourceRow {
  id: number | null
  address: string | null
  status: string | null
  createdAt: string | null
}

export function parsePremiumOrder(entry: JsonRecord): PremiumOrder {
  return {
    id: integer(entry.id),
    uid: integer(entry.uid),
    purpose: text(entry.purpose),
    orderNo: text(entry.orderNo),
    address: text(entry.address),
    amount: text(entry.amount),
    contract: text(entry.contract),
    addressVersion: integer(entry.addressVersion),
    network: numeric(entry.network),
    decimals: numeric(entry.decimals),
    createdAt: text(entry.createdAt),
    expiresAt: text(entry.expiresAt),
    status: text(entry.status),
    txHash: text(entry.txHash),
    reason: text(entry.reason),
  }
}

/** The premium orders of one page. */
export async function getPremiumOrders(query: PageQuery): Promise<ListPage<PremiumOrder>> {
  const answer = await callService('/payments/orders', 'GET', { query: { ...query, purpose: 'PREMIUM' } })
  return parseListPage(answer, parsePremiumOrder)
}

/** The order a top-up made; null when the answer is no record. */
export async function topUpPremium(body: RequestBody): Promise<PremiumOrder | null> {
  return record(await callService('/payments/orders', 'POST', { body }), parsePremiumOrder)
}

/** The order as the service holds it now; null when the answer is no record. */
export async function getPremiumOrder(id: number): Promise<PremiumOrder | null> {
  return record(await callService(`/payments/orders/${id}`), parsePremiumOrder)
}

export async function getPaymentSources(query: PageQuery): Promise<ListPage<PaymentSourceRow>> {
  return parseListPage(await callService('/payments/sources', 'GET', { query: { ...query } }), (entry) => ({
    id: integer(entry.id),
    address: text(entry.address),
    status: text(entry.status),
    createdAt: text(entry.createdAt),
  }))
}

export async function registerPaymentSource(body: RequestBody): Promise<void> {
  await callService('/payments/sources', 'POST', { body })
}

export async function submitPaymentHash(body: RequestBody): Promise<void> {
  await callService('/payments/hash', 'POST', { body })
}

// Claims and their instalments: the lists "/insurance/claims" and "/insurance/installments",
// and the appeals posted to "/insurance/appeal".
import { callService, type RequestBody } from './client'
import { flag, integer, text } from './fields'
import { parseListPage, type ListPage, type PageQuery } from './lists'

export interface ClaimRow {
  id: number | null
  groupId: number | null
  eligible: boolean | null
  amount: string | null
  paid: string | null
  remaining: string | null
  status: string | null
  reason: string | null
  currency: string | null
  paidPeriods: number | null
  canAppeal: boolean | null
}

/** One instalment of a claim's payment. */
export interface ClaimInstalment {
  id: number | null
  period: number | null
  amount: string | null
  status: string | null
  dueAt: string | null
  confirmedAt: string | null
  reason: string | null
  txHash: string | null
}

export async function getClaims(query: PageQuery): Promise<ListPage<ClaimRow>> {
  return parseListPage(await callService('/insurance/claims', 'GET', { query: { ...query } }), (entry) => ({
    id: integer(entry.id),
    groupId: integer(entry.groupId),
    eligible: flag(entry.eligible),
    amount: text(entry.amount),
    paid: text(entry.paid),
    remaining: text(entry.remaining),
    status: text(entry.status),
    reason: text(entry.reason),
    currency: text(entry.currency),
    paidPeriods: integer(entry.paidPeriods),
    canAppeal: flag(entry.canAppeal),
  }))
}

/** One page of a claim's instalments; the claim is named by its id as text. */
export async function getInstalments(claimId: number, query: PageQuery): Promise<ListPage<ClaimInstalment>> {
  const answer = await callService('/insurance/installments', 'GET', { query: { claimId: String(claimId), ...query } })
  return parseListPage(answer, (entry) => ({
    id: integer(entry.id),
    period: integer(entry.period),
    amount: text(entry.amount),
    status: text(entry.status),
    dueAt: text(entry.dueAt),
    confirmedAt: text(entry.confirmedAt),
    reason: text(entry.reason),
    txHash: text(entry.txHash),
  }))
}

export async function appealClaim(body: RequestBody): Promise<void> {
  await callService('/insurance/appeal', 'POST', { body })
}

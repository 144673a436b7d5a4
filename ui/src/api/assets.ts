// The asset centre's records: the lists "/assets/ledger" and "/assets/withdrawals", and the
// withdrawals posted to "/assets/withdraw".
import { callService, type RequestBody } from './client'
import { integer, text } from './fields'
import { parseListPage, type ListPage, type PageQuery } from './lists'

export interface LedgerRow {
  type: string | null
  amount: string | null
  currency: string | null
  /** The account the row moved and whose balance it carries: "PREMIUM" or "AVAILABLE". */
  account: string | null
  balance: string | null
  createdAt: string | null
}

export interface WithdrawalRow {
  id: number | null
  amount: string | null
  address: string | null
  status: string | null
  txHash: string | null
  reason: string | null
  createdAt: string | null
  currency: string | null
}

export async function getLedger(query: PageQuery): Promise<ListPage<LedgerRow>> {
  return parseListPage(await callService('/assets/ledger', 'GET', { query: { ...query } }), (entry) => ({
    type: text(entry.type),
    amount: text(entry.amount),
    currency: text(entry.currency),
    account: text(entry.account),
    balance: text(entry.balance),
    createdAt: text(entry.createdAt),
  }))
}

export async function getWithdrawals(query: PageQuery): Promise<ListPage<WithdrawalRow>> {
  return parseListPage(await callService('/assets/withdrawals', 'GET', { query: { ...query } }), (entry) => ({
    id: integer(entry.id),
    amount: text(entry.amount),
    address: text(entry.address),
    status: text(entry.status),
    txHash: text(entry.txHash),
    reason: text(entry.reason),
    createdAt: text(entry.createdAt),
    currency: text(entry.currency),
  }))
}

export async function requestWithdrawal(body: RequestBody): Promise<void> {
  await callService('/assets/withdraw', 'POST', { body })
}

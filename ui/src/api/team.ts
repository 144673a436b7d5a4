// The user's team: GET "/team/overview", the lists "/team/members" and "/team/commissions", and
// the invitation codes posted to "/team/bind".
import { callService, type RequestBody } from './client'
import { flag, integer, label, numeric, record, text } from './fields'
import { parseListPage, type ListPage, type PageQuery } from './lists'

export interface TeamOverview {
  level: string | null
  memberCount: number | null
  commission: string | null
  shareholder: boolean | null
  equity: string | null
  inviter: string | null
  inviteCode: string | null
}

export interface MemberRow {
  id: number | null
  username: string | null
  level: string | null
  createdAt: string | null
}

export interface CommissionRow {
  type: string | null
  amount: string | null
  status: string | null
  createdAt: string | null
  currency: string | null
}

export async function getTeamOverview(): Promise<TeamOverview | null> {
  return record(await callService('/team/overview'), (entry) => ({
    level: label(entry.level),
    memberCount: numeric(entry.memberCount),
    commission: text(entry.commission),
    shareholder: flag(entry.shareholder),
    equity: label(entry.equity),
    inviter: text(entry.inviter),
    inviteCode: text(entry.inviteCode),
  }))
}

export async function getTeamMembers(query: PageQuery): Promise<ListPage<MemberRow>> {
  return parseListPage(await callService('/team/members', 'GET', { query: { ...query } }), (entry) => ({
    id: integer(entry.id),
    username: text(entry.username),
    level: label(entry.level),
    createdAt: text(entry.createdAt),
  }))
}

export async function getCommissions(query: PageQuery): Promise<ListPage<CommissionRow>> {
  return parseListPage(await callService('/team/commissions', 'GET', { query: { ...query } }), (entry) => ({
    type: text(entry.type),
    amount: text(entry.amount),
    status: text(entry.status),
    createdAt: text(entry.createdAt),
    currency: text(entry.currency),
  }))
}

export async function bindInviteCode(body: RequestBody): Promise<void> {
  await callService('/team/bind', 'POST', { body })
}

// The user's own records: GET "/users/overview", the lists "/users/messages", "/users/rewards"
// and "/users/devices", and the changes posted to "/users/…".
import { callService, type RequestBody } from './client'
import { flag, integer, label, numeric, record, text, type JsonRecord } from './fields'
import { parseListPage, type ListPage, type PageQuery } from './lists'

/** The balances of the overview, decimal texts in USDT, and the points balance. */
export interface Assets {
  available: string | null
  premium: string | null
  withdrawable: string | null
  frozen: string | null
  points: string | null
}

/** The answer of GET "/users/overview". */
export interface UserOverview {
  serverTime: string | null
  openGroups: number | null
  unread: number | null
  assets: Assets | null
  totpEnabled: boolean | null
  payoutAddress: string | null
  level: string | null
}

export interface MessageRow {
  id: number | null
  title: string | null
  type: string | null
  read: boolean | null
  content: string | null
  createdAt: string | null
}

export interface RewardRow {
  title: string | null
  points: string | null
  status: string | null
  createdAt: string | null
}

export interface DeviceRow {
  id: number | null
  deviceName: string | null
  deviceId: string | null
  lastSeenAt: string | null
  status: string | null
}

/** The answer of a completed authenticator set-up; empty texts where the answer had none. */
export interface TotpSetup {
  otpauthUri: string
  secret: string
}

function parseAssets(entry: JsonRecord): Assets {
  return {
    available: text(entry.available),
    premium: text(entry.premium),
    withdrawable: text(entry.withdrawable),
    frozen: text(entry.frozen),
    points: label(entry.points),
  }
}

export function parseOverview(entry: JsonRecord): UserOverview {
  return {
    serverTime: text(entry.serverTime),
    openGroups: integer(entry.openGroups),
    unread: numeric(entry.unread),
    assets: record(entry.assets, parseAssets),
    totpEnabled: flag(entry.totpEnabled),
    payoutAddress: text(entry.payoutAddress),
    level: label(entry.level),
  }
}

export async function getOverview(): Promise<UserOverview | null> {
  return record(await callService('/users/overview'), parseOverview)
}

export async function getMessages(query: PageQuery): Promise<ListPage<MessageRow>> {
  return parseListPage(await callService('/users/messages', 'GET', { query: { ...query } }), (entry) => ({
    id: integer(entry.id),
    title: text(entry.title),
    type: text(entry.type),
    read: flag(entry.read),
    content: text(entry.content),
    createdAt: text(entry.createdAt),
  }))
}

export async function getRewards(query: PageQuery): Promise<ListPage<RewardRow>> {
  return parseListPage(await callService('/users/rewards', 'GET', { query: { ...query } }), (entry) => ({
    title: text(entry.title),
    points: label(entry.points),
    status: text(entry.status),
    createdAt: text(entry.createdAt),
  }))
}

export async function getDevices(query: PageQuery): Promise<ListPage<DeviceRow>> {
  return parseListPage(await callService('/users/devices', 'GET', { query: { ...query } }), (entry) => ({
    id: integer(entry.id),
    deviceName: text(entry.deviceName),
    deviceId: text(entry.deviceId),
    lastSeenAt: text(entry.lastSeenAt),
    status: text(entry.status),
  }))
}

export async function changePassword(body: RequestBody): Promise<void> {
  await callService('/users/password', 'POST', { body })
}

export async function requestAddressChange(body: RequestBody): Promise<void> {
  await callService('/users/address', 'POST', { body })
}

export async function setupTotp(body: RequestBody): Promise<TotpSetup> {
  const answer = record(await callService('/users/totp/setup', 'POST', { body }), (entry) => entry)
  return { otpauthUri: text(answer?.otpauthUri) ?? '', secret: text(answer?.secret) ?? '' }
}

export async function confirmTotp(body: RequestBody): Promise<void> {
  await callService('/users/totp/confirm', 'POST', { body })
}

export async function revokeDevice(body: RequestBody): Promise<void> {
  await callService('/users/revoke', 'POST', { body })
}

export async function markRead(body: RequestBody): Promise<void> {
  await callService('/users/read', 'POST', { body })
}

import { beforeEach, describe, expect, it } from 'vitest'
import { getLedger, getWithdrawals } from '../src/api/assets'
import { getChallenge, getHealth, getMe, signIn } from '../src/api/auth'
import { readBridgeHealth, setCommandTransport } from '../src/api/client'
import { getClaims, getInstalments } from '../src/api/insurance'
import { pageQuery } from '../src/api/lists'
import { getPaymentSources, getPremiumOrder, getPremiumOrders, topUpPremium } from '../src/api/payments'
import { getStartRequest, previewStrategy, startStrategy } from '../src/api/strategy'
import { getCommissions, getTeamMembers, getTeamOverview } from '../src/api/team'
import { getCalendar, getGroup, getTradeRecords, getWorkspace, registerPair } from '../src/api/trading'
import { getDevices, getMessages, getOverview, getRewards, setupTotp } from '../src/api/users'
import { BRIDGE_HEALTH, SIMULATION, native, premiumOrder, serviceKey, type FakeNative } from './harness'

let fake: FakeNative

beforeEach(() => {
  fake = native()
})

/** Serves `answer` for every request, so that a case names only what it reads. */
function serveEverything(answer: unknown) {
  setCommandTransport(async (name, args) => {
    fake.calls.push({ name, args: args as Record<string, unknown> })
    return answer
  })
}

const ORDER = premiumOrder()
const ORDER_RECORD = {
  id: 1, uid: 2, purpose: 'PREMIUM', orderNo: ORDER.orderNo, address: ORDER.address, amount: '25.5', contract: ORDER.contract,
  addressVersion: 3, network: 42161, decimals: 6, createdAt: '2026-01-01T00:00:00Z', expiresAt: '2026-01-01T00:30:00Z',
  status: 'PENDING', txHash: null, reason: null,
}
const STRATEGY = { mode: 'SINGLE', lots: '0.10', direction: 'BUY', totalGroups: 1, stopLoss: '50', takeProfit: '80', pairId: 3, insured: true } as const

describe('records read from answers', () => {
  it.each([
    ['the environment', () => getHealth(), SIMULATION, SIMULATION],
    ['an environment of the wrong kinds', () => getHealth(), { status: 1, realFunds: 'false', payoutLimit: 0 },
      { status: null, version: null, environment: null, realFunds: null, liveTrading: null, payoutLimit: null }],
    ['no environment', () => getHealth(), 'UP', null],
    ['a challenge', () => getChallenge(), { challengeId: 'c-1', question: '1 + 2 = ?', expiresAt: 'x' },
      { challengeId: 'c-1', question: '1 + 2 = ?', expiresAt: 'x' }],
    ['a challenge numbered by a number', () => getChallenge(), { challengeId: 4 }, { challengeId: 4, question: null, expiresAt: null }],
    ['a challenge with an empty number', () => getChallenge(), { challengeId: '' }, { challengeId: null, question: null, expiresAt: null }],
    ['the current session', () => getMe(), { id: 7, username: 'u', deviceId: 'd', expiresAt: 'e', permissions: [] },
      { id: 7, username: 'u', deviceId: 'd', expiresAt: 'e' }],
    ['a session with a text id', () => getMe(), { id: '7' }, { id: null, username: null, deviceId: null, expiresAt: null }],
    ['the overview', () => getOverview(),
      { serverTime: 't', openGroups: 2, unread: 3, assets: { available: '1', premium: '2', withdrawable: '3', frozen: '4', points: 100 }, totpEnabled: true, payoutAddress: 'a', level: 'V1' },
      { serverTime: 't', openGroups: 2, unread: 3, assets: { available: '1', premium: '2', withdrawable: '3', frozen: '4', points: '100' }, totpEnabled: true, payoutAddress: 'a', level: 'V1' }],
    ['an overview of the wrong kinds', () => getOverview(), { openGroups: 1.5, unread: '5', assets: 'x', totpEnabled: 'yes', level: { a: 1 } },
      { serverTime: null, openGroups: null, unread: null, assets: null, totpEnabled: null, payoutAddress: null, level: null }],
    ['a preview that is no record', () => previewStrategy(STRATEGY), ['allowed'],
      { allowed: null, previewId: null, marginA: null, marginB: null, premium: null, coverage: null, terms: null, stopConditions: null, reason: null, expiresAt: null }],
    ['a preview', () => previewStrategy(STRATEGY),
      { allowed: true, previewId: 9, marginA: '1', marginB: '2', premium: '3', coverage: '4', terms: 't', stopConditions: ['s'], reason: 'r', expiresAt: 'e' },
      { allowed: true, previewId: 9, marginA: '1', marginB: '2', premium: '3', coverage: '4', terms: 't', stopConditions: null, reason: 'r', expiresAt: 'e' }],
    ['a start', () => startStrategy({ ...STRATEGY, previewId: 'p', requestId: 'r' }), { id: 15, status: 'RUNNING' }, { id: 15, status: 'RUNNING' }],
    ['a start without id', () => startStrategy({ ...STRATEGY, previewId: 'p', requestId: 'r' }), { id: '', status: 7 }, { id: null, status: null }],
    ['a start request', () => getStartRequest('n'), { status: 'FAILED', reason: 'x' }, { status: 'FAILED', reason: 'x' }],
    ['an order', () => getPremiumOrder(1), { ...ORDER, extra: true }, ORDER_RECORD],
    ['an order with fields of the wrong kinds', () => getPremiumOrder(1), { ...ORDER, id: 1.5, network: '42161', amount: 25.5, txHash: 5 },
      { ...ORDER_RECORD, id: null, network: null, amount: null, txHash: null }],
    ['a top-up that is no record', () => topUpPremium({}), 'ok', null],
    ['the team', () => getTeamOverview(), { level: 2, memberCount: 3, commission: '1.5', shareholder: false, equity: 0.5, inviter: 'b', inviteCode: 'K7' },
      { level: '2', memberCount: 3, commission: '1.5', shareholder: false, equity: '0.5', inviter: 'b', inviteCode: 'K7' }],
    ['an authenticator set-up', () => setupTotp({}), { otpauthUri: 'otpauth://x', secret: 'S' }, { otpauthUri: 'otpauth://x', secret: 'S' }],
    ['an authenticator set-up without its parts', () => setupTotp({}), { secret: 5 }, { otpauthUri: '', secret: '' }],
    ['a registered pair', () => registerPair({ accountA: 'A', accountB: 'B', symbol: 'S', requestId: 'r' }), { id: 44 }, 44],
    ['a pair registered without id', () => registerPair({ accountA: 'A', accountB: 'B', symbol: 'S', requestId: 'r' }), { id: {} }, null],
    ['the bridge health', () => readBridgeHealth(), { ...BRIDGE_HEALTH, extra: 1 }, BRIDGE_HEALTH],
    ['a bridge health of the wrong kinds', () => readBridgeHealth(), { simulation: 'true', version: 2 },
      { version: null, simulation: null, driver: null, liveTrading: null, realFunds: null, launch: null }],
    ['calendar days', () => getCalendar('2026-01'), { items: [{ day: '2026-01-02', pnl: '4' }, 'x', { day: 2, pnl: 4 }] },
      [{ day: '2026-01-02', pnl: '4' }, { day: null, pnl: null }]],
  ])('reads %s', async (_name, call, answer, expected) => {
    serveEverything(answer)
    expect(await call()).toEqual(expected)
  })

  it('reads a sign-in answer into its view and keeps the answer whole for the store', async () => {
    const answer = { id: 7, username: 'u', deviceId: 'd', expiresAt: 'e', permissions: ['p'], superAdmin: false }
    serveEverything(answer)
    const received = await signIn('login', { username: 'u', password: 'p', challengeId: 'c', answer: '3', deviceId: 'd', deviceName: 'n' })
    expect(received?.view).toEqual({ id: 7, username: 'u', deviceId: 'd', expiresAt: 'e' })
    expect(received?.record).toBe(answer)
  })

  it('reads the workspace, its nested lists given either way, and leaves out entries that are no records', async () => {
    serveEverything({
      pairs: { items: [{ id: 3, symbol: 'XAUUSD', status: 'CONNECTED', accountA: 'SIM_A', accountB: 'SIM_B', clientVersion: '', closeAllA: 'yes' }, 'x'] },
      strategies: [{ id: 12, mode: 'MULTI', round: '2', lots: '0.10', totalGroups: 3, status: 'RUNNING', groups: [{ id: 31, pnl: 4.2, insured: false }, 9] }],
      floating: '12.50',
      settled: -3,
    })
    expect(await getWorkspace()).toEqual({
      pairs: [{
        id: 3, symbol: 'XAUUSD', status: 'CONNECTED', accountA: 'SIM_A', accountB: 'SIM_B', clientVersion: '', bridgeVersion: null,
        eaVersionA: null, eaVersionB: null, closeAllA: null, closeAllB: null,
      }],
      strategies: [{
        id: 12, mode: 'MULTI', round: null, direction: null, lots: '0.10', totalGroups: 3, status: 'RUNNING',
        groups: [{ id: 31, status: null, pnl: null, insured: false, insuranceStatus: null, premium: null, reason: null }],
      }],
      floating: '12.50',
      settled: null,
    })
  })

  it('reads a group with its orders and events', async () => {
    serveEverything({
      id: 7, symbol: 'XAUUSD', status: 'RUNNING', pnl: '1', insured: true, insuranceStatus: 'ACTIVE', premium: '3', coverage: '100', reason: '',
      orders: { items: [{ side: 'A', ticket: 1001, direction: 'BUY', lots: '0.10', status: 'OPEN', pnl: '2' }] },
      events: [{ createdAt: 't', type: 'OPEN_A', message: 'm' }, 'x'],
    })
    expect(await getGroup(7)).toEqual({
      id: 7, symbol: 'XAUUSD', status: 'RUNNING', pnl: '1', insured: true, insuranceStatus: 'ACTIVE', premium: '3', coverage: '100', reason: '',
      orders: [{ side: 'A', ticket: '1001', direction: 'BUY', lots: '0.10', status: 'OPEN', pnl: '2' }],
      events: [{ createdAt: 't', type: 'OPEN_A', message: 'm' }],
    })
  })
})

describe('list rows', () => {
  it.each([
    ['trade records', () => getTradeRecords({ ...pageQuery(1), from: '', to: '', strategyId: '', groupId: '', ticket: '' }),
      { id: 12, strategyId: 4, round: 2, mode: 'SINGLE', symbol: 'X', lots: '0.1', insuranceStatus: 'ACTIVE', premium: '1', pnl: '2', status: 'CLOSED', createdAt: 't', currency: 'USD' },
      { id: 12, strategyId: 4, round: 2, mode: 'SINGLE', symbol: 'X', lots: '0.1', insuranceStatus: 'ACTIVE', premium: '1', pnl: '2', status: 'CLOSED', createdAt: 't', currency: 'USD' }],
    ['ledger rows', () => getLedger(pageQuery(1)), { type: { a: 1 }, amount: ['1'], currency: 'USD', account: 'AVAILABLE', balance: '98.5', createdAt: 't' },
      { type: null, amount: null, currency: 'USD', account: 'AVAILABLE', balance: '98.5', createdAt: 't' }],
    ['premium orders', () => getPremiumOrders(pageQuery(1)), ORDER, ORDER_RECORD],
    ['withdrawals', () => getWithdrawals(pageQuery(1)), { id: 4, amount: '3', address: 'a', status: 'PAID', txHash: 'h', reason: 'r', createdAt: 't' },
      { id: 4, amount: '3', address: 'a', status: 'PAID', txHash: 'h', reason: 'r', createdAt: 't', currency: null }],
    ['payment sources', () => getPaymentSources(pageQuery(1)), { id: 2, address: 'a', status: 'VERIFIED', createdAt: 't' },
      { id: 2, address: 'a', status: 'VERIFIED', createdAt: 't' }],
    ['claims', () => getClaims(pageQuery(1)), { id: 31, groupId: 12, eligible: null, amount: '50', paid: '1', remaining: '49', status: 'APPROVED', reason: 'r', paidPeriods: 1, canAppeal: 'no' },
      { id: 31, groupId: 12, eligible: null, amount: '50', paid: '1', remaining: '49', status: 'APPROVED', reason: 'r', currency: null, paidPeriods: 1, canAppeal: null }],
    ['instalments', () => getInstalments(31, pageQuery(1)), { id: 1, period: 1, amount: '1', status: 'PAID', dueAt: 'd', confirmedAt: 'c', reason: 'r', txHash: 'h' },
      { id: 1, period: 1, amount: '1', status: 'PAID', dueAt: 'd', confirmedAt: 'c', reason: 'r', txHash: 'h' }],
    ['team members', () => getTeamMembers(pageQuery(1)), { id: 5, username: 'm', level: 'V1', createdAt: 't' }, { id: 5, username: 'm', level: 'V1', createdAt: 't' }],
    ['commissions', () => getCommissions(pageQuery(1)), { type: 'T', amount: '1', status: 'PAID', createdAt: 't' },
      { type: 'T', amount: '1', status: 'PAID', createdAt: 't', currency: null }],
    ['messages', () => getMessages(pageQuery(1)), { id: 8, title: '欢迎', type: 'NOTICE', read: false, content: 'c', createdAt: 't' },
      { id: 8, title: '欢迎', type: 'NOTICE', read: false, content: 'c', createdAt: 't' }],
    ['rewards', () => getRewards(pageQuery(1)), { title: 'R', points: 100, status: 'ISSUED', createdAt: 't' }, { title: 'R', points: '100', status: 'ISSUED', createdAt: 't' }],
    ['devices', () => getDevices(pageQuery(1)), { id: 3, deviceName: 'PC', deviceId: 'x', lastSeenAt: 't', status: 'ACTIVE' },
      { id: 3, deviceName: 'PC', deviceId: 'x', lastSeenAt: 't', status: 'ACTIVE' }],
  ])('reads %s', async (_name, call, item, expected) => {
    serveEverything({ items: [item], total: 1 })
    const page = await call()
    expect(page.entries.map((entry) => entry.record)).toEqual([expected])
    expect(page.total).toBe(1)
  })
})

describe('the requests the endpoints send', () => {
  const filters = { from: '2026-01-01', to: '', strategyId: '', groupId: '', ticket: '77' }

  it.each([
    ['the records filters with the page', () => getTradeRecords({ ...pageQuery(2), ...filters }), 'GET /trading/records?page=2&size=20&from=2026-01-01&ticket=77'],
    ['the premium purpose with the page', () => getPremiumOrders(pageQuery(2)), 'GET /payments/orders?page=2&size=20&purpose=PREMIUM'],
    ['the page alone', () => getLedger(pageQuery(2)), 'GET /assets/ledger?page=2&size=20'],
    ['the claim with the page', () => getInstalments(31, pageQuery(1)), 'GET /insurance/installments?claimId=31&page=1&size=20'],
    ['the month', () => getCalendar('2026-02'), 'GET /trading/calendar?month=2026-02'],
    ['the group', () => getGroup(7), 'GET /trading/groups/7'],
    ['the percent-encoded request number', () => getStartRequest('a b/c'), 'GET /trading/requests/a%20b%2Fc'],
  ])('ask with %s', async (_name, call, sent) => {
    serveEverything({ items: [], total: 0 })
    await call()
    expect(fake.serviceCalls()).toEqual([serviceKey(sent)])
  })
})

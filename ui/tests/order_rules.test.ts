import { describe, expect, it } from 'vitest'
import { isAcceptedRequery, isAcceptedTopUp, isVerifiedView, visiblePaymentIdentifier } from '../src/core/order_rules'
import { isSameOrderSnapshot } from '../src/core/validators'
import { premiumOrderRecord as premiumOrder } from './harness'

// Orders are read from the service's answers as the page reads them, so that a field of the
// wrong kind is what the page would see.
const order = premiumOrder()
const UID = 2
const DURING = Date.parse('2026-01-01T00:10:00Z')

describe('isSameOrderSnapshot', () => {
  it.each([
    ['id', 9],
    ['uid', 3],
    ['purpose', 'DEPOSIT'],
    ['orderNo', 'D-0b7e6c2a-4f1d-4c3e-9a5b-1c2d3e4f5a6c'],
    ['address', '0x' + '3'.repeat(40)],
    ['amount', '25.50'],
    ['contract', order.contract!.toUpperCase()],
    ['addressVersion', 4],
    ['network', '42161'],
    ['decimals', 18],
    ['createdAt', '2026-01-01T00:00:00.000Z'],
    ['expiresAt', '2026-01-01T00:31:00Z'],
  ])('refuses a changed %s', (field, value) => {
    expect(isSameOrderSnapshot(order, premiumOrder({ [field]: value }))).toBe(false)
  })

  it.each([
    ['status', 'PAID'],
    ['txHash', '0x' + 'e'.repeat(64)],
    ['reason', '已核账'],
  ])('lets %s move', (field, value) => {
    expect(isSameOrderSnapshot(order, premiumOrder({ [field]: value }))).toBe(true)
  })
})

describe('isAcceptedTopUp', () => {
  it.each([
    ['the typed amount written with zeros', { amount: '10.000' }, '10', UID, true],
    ['another amount', { amount: '10.5' }, '10', UID, false],
    ['an order of another user', { amount: '10' }, '10', 5, false],
    ['an order that is not well-formed', { amount: '10', network: 1 }, '10', UID, false],
  ])('%s: %s', (_name, change, typed, sessionId, expected) => {
    expect(isAcceptedTopUp(premiumOrder(change), typed, sessionId)).toBe(expected)
  })

  it('refuses an answer that is no record', () => {
    expect(isAcceptedTopUp(null, '10', UID)).toBe(false)
  })
})

describe('isAcceptedRequery', () => {
  it.each([
    ['an unchanged PENDING order', 'PENDING', {}, true],
    ['a PENDING order that became PAID', 'PENDING', { status: 'PAID', txHash: '0x' + 'e'.repeat(64) }, true],
    ['a PAID order gone back to PENDING', 'PAID', { status: 'PENDING' }, false],
    ['a CONFIRMING order gone back to PENDING', 'CONFIRMING', { status: 'PENDING' }, false],
    ['a changed address', 'PENDING', { address: '0x' + '3'.repeat(40) }, false],
    ['an answer that is not well-formed', 'PENDING', { orderNo: 'x' }, false],
  ])('%s: %s', (_name, selectedStatus, change, expected) => {
    const selected = premiumOrder({ status: selectedStatus })
    expect(isAcceptedRequery(selected, premiumOrder({ status: selectedStatus, ...change }))).toBe(expected)
  })
})

describe('visiblePaymentIdentifier', () => {
  const base = {
    healthy: true,
    state: 'verified' as const,
    order,
    sessionId: UID,
    existingPositionsOnly: false,
    now: DURING,
    withheld: { hashSeen: false, deadlineSeen: false },
  }
  const identifier = `kelo-simulation:PREMIUM:${encodeURIComponent(order.orderNo as string)}:${order.address as string}`

  it('shows the identifier of a verified pending order inside its validity', () => {
    expect(visiblePaymentIdentifier(base)).toBe(identifier)
  })

  it.each([
    ['the service is not healthy', { healthy: false }],
    ['the order is being checked', { state: 'checking' }],
    ['the order could not be verified', { state: 'invalid' }],
    ['the order belongs to another user', { sessionId: 7 }],
    ['only existing positions may be managed', { existingPositionsOnly: true }],
    ['the order has left PENDING', { order: premiumOrder({ status: 'CONFIRMING' }) }],
    ['the order has a hash', { order: premiumOrder({ txHash: '0x' + 'e'.repeat(64) }) }],
    ['the deadline has passed on the service clock', { now: Date.parse('2026-01-01T00:30:00Z') }],
    ['the order was created later than the service clock', { now: Date.parse('2025-12-31T23:59:59Z') }],
    ['the order is not well-formed', { order: premiumOrder({ contract: '0x' + '2'.repeat(40) }) }],
    ['there is no order', { order: null }],
    ['a hash was seen for the order before', { withheld: { hashSeen: true, deadlineSeen: false } }],
    ['its deadline was seen passing before', { withheld: { hashSeen: false, deadlineSeen: true } }],
  ])('hides it when %s', (_name, change) => {
    expect(visiblePaymentIdentifier({ ...base, ...change } as typeof base)).toBeNull()
  })

  it('keeps the verified view for an order without identifier', () => {
    expect(isVerifiedView({ ...base, order: premiumOrder({ status: 'PAID' }) })).toBe(true)
  })
})

import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { getCurrentInstance, type ComponentOptions } from 'vue'
import App from '../src/App.vue'
import { NOW, byText, native, overviewAnswer, premiumOrder, serveSignedIn, settle } from './harness'
import { snapshot, strategyRecord } from './desk_fixture'

// Counts how often each named component renders again after its first rendering.
const updates = new Map<string, number>()
const countUpdates: ComponentOptions = {
  updated() {
    const type = getCurrentInstance()?.type as { __name?: string; name?: string } | undefined
    const name = type?.__name ?? type?.name ?? '?'
    updates.set(name, (updates.get(name) ?? 0) + 1)
  },
}

async function startCounting(): Promise<VueWrapper> {
  const wrapper = mount(App, { attachTo: document.body, global: { mixins: [countUpdates] } })
  await settle()
  updates.clear()
  return wrapper
}

/** Lets the clock tick `seconds` times with nothing else happening. */
async function ticks(seconds: number) {
  for (let i = 0; i < seconds; i++) await vi.advanceTimersByTimeAsync(1000)
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(NOW)
})

describe('a synchronisation', () => {
  it('draws again only the rows of what changed', async () => {
    const groups = Array.from({ length: 40 }, (_, i) => ({ id: 100 + i, status: 'CLOSED', pnl: '1.00', insured: true, insuranceStatus: 'ACTIVE', premium: '1', reason: '' }))
    serveSignedIn({ workspace: snapshot({ strategies: [strategyRecord({ groups })] }) })
    const wrapper = await startCounting()
    native().service['GET /trading/workspace'] = () =>
      snapshot({ strategies: [strategyRecord({ groups: groups.map((group, i) => (i === 7 ? { ...group, pnl: '2.50' } : group)) })] })
    await wrapper.get('.refresh-button').trigger('click')
    await settle()
    expect(wrapper.findAll('.group-button')[7].text()).toContain('2.50 USD')
    expect(updates.get('GroupRow')).toBe(1)
    expect(updates.get('PairsColumn')).toBeUndefined()
  })
})

describe('the clock ticking between synchronisations', () => {
  it('draws nothing of the shell or the desk again', async () => {
    const groups = Array.from({ length: 40 }, (_, i) => ({ id: 100 + i, status: 'CLOSED', pnl: '1.00', insured: true, insuranceStatus: 'ACTIVE', premium: '1', reason: '' }))
    serveSignedIn({ workspace: snapshot({ strategies: [strategyRecord({ groups })] }) })
    const wrapper = await startCounting()
    expect(wrapper.findAll('.group-button')).toHaveLength(40)
    await ticks(10)
    expect(Object.fromEntries(updates)).toEqual({})
  })

  it('draws the account centre again only where it shows the time: the order countdown', async () => {
    serveSignedIn({ overview: overviewAnswer({ serverTime: '2026-01-01T00:10:00Z' }), session: { id: 2, username: 'trader', deviceId: '0b7e6c2a-4f1d-4c3e-9a5b-1c2d3e4f5a6b', expiresAt: '2026-02-01T00:00:00Z' } })
    const fake = native()
    fake.service['GET /auth/me'] = () => ({ id: 2, username: 'trader', deviceId: '0b7e6c2a-4f1d-4c3e-9a5b-1c2d3e4f5a6b', expiresAt: '2026-02-01T00:00:00Z' })
    fake.service['GET /assets/ledger?page=1&size=20'] = () => ({ items: [], total: 0 })
    fake.service['GET /payments/orders?page=1&size=20&purpose=PREMIUM'] = () => ({ items: [premiumOrder()], total: 1 })
    fake.service['GET /payments/orders/1'] = () => premiumOrder()
    vi.setSystemTime(Date.parse('2026-01-01T00:10:00Z'))
    const wrapper = await startCounting()
    await byText(wrapper, '资产中心', '.nav-item').trigger('click')
    await settle()
    await byText(wrapper, '保费订单').trigger('click')
    await settle()
    await byText(wrapper, '核对订单').trigger('click')
    await settle()
    const countdown = () => wrapper.get('.order-deadline').text()
    const before = countdown()
    updates.clear()
    await ticks(3)
    expect(countdown()).not.toBe(before)
    expect([...updates.keys()]).toEqual(['Countdown'])
  })
})

import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import App from '../src/App.vue'
import { setCommandTransport } from '../src/core/command_client'
import { DEVICE, SIMULATION, fakeNative, settle, type FakeNative } from './support'

const STORED = { id: 7, username: 'trader', deviceId: DEVICE, expiresAt: '2099-01-01T00:00:00Z' }
const LEDGER = 'GET /assets/ledger?page=1&size=20'

let fake: FakeNative
let wrapper: VueWrapper | undefined

beforeEach(() => {
  localStorage.clear()
  fake = fakeNative()
  setCommandTransport(fake.transport)
  fake.commands.session_read = () => STORED
  fake.commands.device_id = () => DEVICE
  fake.commands.session_clear = () => null
  fake.service['GET /health'] = () => SIMULATION
  fake.service['GET /auth/me'] = () => STORED
  fake.service['GET /users/overview'] = () => ({ serverTime: new Date().toISOString(), openGroups: 0, unread: 0, assets: {} })
  fake.service['GET /trading/workspace'] = () => ({})
  fake.service['POST /auth/logout'] = () => ({ ok: true })
  fake.service[LEDGER] = () => ({ items: [], total: 0 })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  setCommandTransport(undefined)
})

async function openAssets() {
  wrapper = mount(App, { attachTo: document.body })
  await settle()
  const nav = wrapper.findAll('.nav-item').find((b) => b.text().includes('资产中心'))!
  await nav.trigger('click')
  await settle()
}

describe('the account centre in the shell', () => {
  it('reloads the current tab after the shell refresh synchronises', async () => {
    await openAssets()
    const before = fake.serviceCalls().filter((call) => call === LEDGER).length
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    const calls = fake.serviceCalls()
    expect(calls.filter((call) => call === LEDGER)).toHaveLength(before + 1)
    expect(calls.lastIndexOf(LEDGER)).toBeGreaterThan(calls.lastIndexOf('GET /users/overview'))
  })

  it('follows the view to the profile, to another theme and out', async () => {
    fake.service['GET /users/devices?page=1&size=20'] = () => ({ items: [], total: 0 })
    await openAssets()
    await wrapper!.findAll('button').find((b) => b.text().includes('设置收款与资金验证'))!.trigger('click')
    await settle()
    expect(wrapper!.get('.page-title h1').text()).toBe('个人中心')
    await wrapper!.findAll('.profile-panel button').find((b) => b.text().trim() === '深色')!.trigger('click')
    expect(document.documentElement.dataset.theme).toBe('dark')
    await wrapper!.findAll('.profile-panel button').find((b) => b.text().includes('安全退出'))!.trigger('click')
    await settle()
    expect(fake.serviceCalls()).toContain('POST /auth/logout')
    expect(wrapper!.find('.profile-panel').exists()).toBe(false)
  })
})

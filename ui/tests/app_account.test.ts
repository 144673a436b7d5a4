import { describe, expect, it } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { byText, mountApp, native, overviewAnswer, settle } from './harness'

const SESSION = { id: 7, username: 'trader', deviceId: '0b7e6c2a-4f1d-4c3e-9a5b-1c2d3e4f5a6b', expiresAt: '2099-01-01T00:00:00Z' }
const LEDGER = 'GET /assets/ledger?page=1&size=20'

async function openAssets(): Promise<VueWrapper> {
  const wrapper = await mountApp(
    { session: SESSION, overview: overviewAnswer({ serverTime: new Date().toISOString(), assets: {} }), workspace: {} },
    (fake) => {
      fake.service[LEDGER] = () => ({ items: [], total: 0 })
    },
  )
  await byText(wrapper, '资产中心', '.nav-item').trigger('click')
  await settle()
  return wrapper
}

describe('the account centre in the shell', () => {
  it('reloads the current tab after the shell refresh synchronises', async () => {
    const wrapper = await openAssets()
    const fake = native()
    const before = fake.serviceCalls().filter((call) => call === LEDGER).length
    await wrapper.get('.refresh-button').trigger('click')
    await settle()
    const calls = fake.serviceCalls()
    expect(calls.filter((call) => call === LEDGER)).toHaveLength(before + 1)
    expect(calls.lastIndexOf(LEDGER)).toBeGreaterThan(calls.lastIndexOf('GET /users/overview'))
  })

  it('follows the view to the profile, to another theme and out', async () => {
    native().service['GET /users/devices?page=1&size=20'] = () => ({ items: [], total: 0 })
    const wrapper = await openAssets()
    await byText(wrapper, '设置收款与资金验证 →').trigger('click')
    await settle()
    expect(wrapper.get('.page-title h1').text()).toBe('个人中心')
    await byText(wrapper.get('.profile-panel'), '深色').trigger('click')
    expect(document.documentElement.dataset.theme).toBe('dark')
    await byText(wrapper.get('.profile-panel'), '安全退出').trigger('click')
    await settle()
    expect(native().serviceCalls()).toContain('POST /auth/logout')
    expect(wrapper.find('.profile-panel').exists()).toBe(false)
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import App from '../src/App.vue'
import { applyTheme } from '../src/composables/theme'
import {
  NOW,
  SIMULATION,
  STORED_SESSION as STORED,
  byText,
  commandCount,
  deferred,
  keyDown,
  native,
  overviewAnswer as overview,
  postBodies,
  pressFocused,
  serveSignedIn,
  settle,
  startApp,
  type FakeNative,
} from './harness'

const LATER = '2026-02-01T00:00:00Z'

let fake: FakeNative
let wrapper: VueWrapper | undefined

async function start() {
  wrapper = await startApp()
  return wrapper
}

function text() {
  return wrapper!.text()
}

function navButton(title: string) {
  const button = wrapper!.findAll('.nav-item').find((b) => b.text().includes(title))
  if (!button) throw new Error(`no navigation button ${title}`)
  return button
}

/** Starts a synchronisation from the refresh button whose overview answer the test gives later. */
async function refreshWithPendingOverview() {
  const pending = deferred()
  fake.service['GET /users/overview'] = () => pending.promise
  await wrapper!.get('.refresh-button').trigger('click')
  await settle()
  return pending
}

async function signOutFromMenu() {
  await wrapper!.get('.profile-toggle').trigger('click')
  await wrapper!.get('.menu-item.danger').trigger('click')
  await settle()
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(NOW)
  document.documentElement.removeAttribute('data-theme')
  fake = native()
  wrapper = undefined
})

describe('start-up', () => {
  it('shows the checking screen until the stored session is confirmed', async () => {
    serveSignedIn()
    const session = deferred()
    fake.commands.session_read = () => session.promise
    wrapper = mount(App)
    expect(text()).toContain('正在核对本机会话…')
    session.resolve(STORED)
    await settle()
    expect(text()).not.toContain('正在核对本机会话…')
  })

  it('enters the main shell with a valid stored session and synchronises', async () => {
    serveSignedIn()
    await start()
    expect(wrapper!.find('.shell').exists()).toBe(true)
    expect(fake.serviceCalls()).toEqual([
      'GET /health',
      'GET /auth/me',
      'GET /health',
      'GET /users/overview',
      'GET /trading/workspace',
    ])
    expect(text()).toContain('trader')
    expect(text()).toContain('UID · 7')
    expect(text()).toContain('服务端数据为准 · 1250.50 USDT')
    expect(text()).toContain('模拟环境已确认')
    expect(text()).toContain('模拟服务正常')
    expect(commandCount('session_clear')).toBe(0)
  })

  it('shows the sign-in view without asking the service about a session when none is stored', async () => {
    serveSignedIn()
    fake.commands.session_read = () => ({})
    await start()
    expect(wrapper!.find('.auth').exists()).toBe(true)
    expect(fake.serviceCalls()).not.toContain('GET /auth/me')
  })

  it.each([
    ['user id', { id: 8 }],
    ['user name', { username: 'someone' }],
    ['device identity', { deviceId: 'ffffffff-4f1d-4c3e-9a5b-1c2d3e4f5a6b' }],
    ['expiry', { expiresAt: '2026-02-02T00:00:00Z' }],
  ])('clears a stored session whose %s differs from the service', async (_name, change) => {
    serveSignedIn()
    fake.service['GET /auth/me'] = () => ({ ...STORED, ...change })
    await start()
    expect(wrapper!.find('.auth').exists()).toBe(true)
    expect(commandCount('session_clear')).toBe(1)
    expect(fake.serviceCalls()).not.toContain('GET /users/overview')
  })

  it('keeps the stored session and warns when the service is not the simulation environment', async () => {
    serveSignedIn()
    fake.service['GET /health'] = () => ({ ...SIMULATION, environment: 'PRODUCTION' })
    await start()
    expect(wrapper!.find('.auth').exists()).toBe(true)
    expect(commandCount('session_clear')).toBe(0)
    expect(fake.serviceCalls()).not.toContain('GET /auth/me')
    expect(wrapper!.get('.toast').text()).toContain('服务端没有确认模拟环境；所有业务变更已锁定。')
  })

  it('clears the stored session when the service answers 401, says so and offers the sign-in', async () => {
    serveSignedIn()
    fake.service['GET /auth/me'] = () => {
      throw new Error('401:登录已失效')
    }
    await start()
    expect(wrapper!.find('.auth').exists()).toBe(true)
    expect(commandCount('session_clear')).toBeGreaterThanOrEqual(1)
    expect(wrapper!.get('.auth-banner p').text()).toBe('登录会话已结束，请重新登录。')
    expect(wrapper!.get('.auth-heading').text()).toBe('欢迎回来')
  })

  it('keeps the stored session after other failures', async () => {
    serveSignedIn()
    fake.service['GET /auth/me'] = () => {
      throw new Error('503:维护中')
    }
    await start()
    expect(wrapper!.find('.auth').exists()).toBe(true)
    expect(commandCount('session_clear')).toBe(0)
  })
})

describe('synchronisation', () => {
  it('never overlaps a running synchronisation', async () => {
    serveSignedIn()
    await start()
    const pending = await refreshWithPendingOverview()
    expect(wrapper!.get('.refresh-button').attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(15000)
    expect(fake.serviceCalls().filter((c) => c === 'GET /users/overview')).toHaveLength(2)
    pending.resolve(overview())
    await settle()
    expect(wrapper!.get('.refresh-button').attributes('disabled')).toBeUndefined()
  })

  it('spins the refresh icon only while a run is under way and stands it upright after each', async () => {
    serveSignedIn()
    await start()
    const icon = () => wrapper!.get('.refresh-button .sync-spin').classes()
    const twinBefore = icon().includes('twin')
    expect(icon()).not.toContain('running')
    const pending = await refreshWithPendingOverview()
    // Spinning sets the held animation running rather than starting one, so the twin stays.
    expect(icon()).toContain('running')
    expect(icon().includes('twin')).toBe(twinBefore)
    pending.resolve(overview())
    await settle()
    expect(icon()).not.toContain('running')
    expect(icon().includes('twin')).toBe(!twinBefore)
  })

  it('runs every 15 seconds while a session is held', async () => {
    serveSignedIn()
    await start()
    await vi.advanceTimersByTimeAsync(30000)
    expect(fake.serviceCalls().filter((c) => c === 'GET /users/overview')).toHaveLength(3)
  })

  it('drops the answer of a session that was reset meanwhile', async () => {
    serveSignedIn()
    await start()
    const pending = await refreshWithPendingOverview()
    window.dispatchEvent(new Event('kelo-expired'))
    pending.resolve(overview())
    await settle()
    expect(wrapper!.find('.auth').exists()).toBe(true)
    expect(fake.serviceCalls().filter((c) => c === 'GET /trading/workspace')).toHaveLength(1)
  })

  it('synchronises a session that signed in while an older run was busy', async () => {
    serveSignedIn()
    await start()
    const pending = await refreshWithPendingOverview()
    window.dispatchEvent(new Event('kelo-expired'))
    await settle()
    const auth = wrapper!.getComponent({ name: 'AuthView' })
    auth.vm.$emit('signedIn', { ...STORED, id: 9, username: 'second' })
    await settle()
    fake.service['GET /users/overview'] = () => overview({ assets: { available: '7.00' } })
    pending.resolve(overview())
    await settle()
    expect(text()).toContain('second')
    expect(text()).toContain('服务端数据为准 · 7.00 USDT')
  })

  it('drops overview and workspace when the server time does not parse', async () => {
    serveSignedIn()
    await start()
    fake.service['GET /users/overview'] = () => overview({ serverTime: '2026-02-30 later' })
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    expect(wrapper!.get('.banner.error').text()).toContain('无法确认服务器时间。')
    expect(text()).toContain('仅管理旧仓')
    expect(text()).toContain('余额待同步')
  })

  it('fails with the service message and restores on the next run', async () => {
    serveSignedIn()
    await start()
    fake.service['GET /users/overview'] = () => {
      throw new Error('500:概览暂不可用')
    }
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    expect(wrapper!.get('.banner.error').text()).toContain('概览暂不可用')
    fake.service['GET /users/overview'] = () => overview()
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    expect(wrapper!.find('.banner.error').exists()).toBe(false)
    expect(text()).toContain('模拟环境已确认')
  })

  it.each([
    ['a healthy synchronisation', () => undefined, '模拟服务正常', false],
    [
      'a workspace the service refused',
      () => {
        fake.service['GET /trading/workspace'] = () => {
          throw new Error('503:交易台暂不可用')
        }
      },
      '数据未能同步 · 交易台暂不可用',
      true,
    ],
    ['a workspace answer that is no record', () => void (fake.service['GET /trading/workspace'] = () => [1]), '数据未能同步 · 服务返回了无法识别的响应格式', true],
    ['a service that left the simulation', () => void (fake.service['GET /health'] = () => ({ ...SIMULATION, realFunds: true })), '安全状态未确认 · 模拟服务不可用。', true],
  ])('says in the footer what failed: %s', async (_name, arrange, footer, warned) => {
    serveSignedIn()
    await start()
    arrange()
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    expect(wrapper!.get('.footer-health').text()).toBe(footer)
    expect(wrapper!.get('.health-dot').classes().includes('warn')).toBe(warned)
  })

  it('fails when the service leaves the simulation environment', async () => {
    serveSignedIn()
    await start()
    fake.service['GET /health'] = () => ({ ...SIMULATION, realFunds: true })
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    expect(wrapper!.get('.banner.error').text()).toContain('模拟服务不可用。')
    expect(text()).toContain('安全状态未确认')
    expect(wrapper!.get('.safety-badge').text()).toBe('CHECK')
  })

  it('keeps the service clock from the server time', async () => {
    serveSignedIn()
    const serverNow = Date.parse(LATER) + 60_000
    fake.service['GET /users/overview'] = () => overview({ serverTime: new Date(serverNow).toISOString(), openGroups: 2 })
    await start()
    expect(text()).toContain('会话已到期，旧仓仍受保护。')
  })

  it('counts the expiry on the service clock between synchronisations', async () => {
    const ahead = 3_600_000
    serveSignedIn()
    const session = { ...STORED, expiresAt: new Date(NOW + ahead + 20_000).toISOString() }
    fake.commands.session_read = () => session
    fake.service['GET /auth/me'] = () => session
    fake.service['GET /users/overview'] = () => overview({ serverTime: new Date(Date.now() + ahead).toISOString(), openGroups: 1 })
    await start()
    await vi.advanceTimersByTimeAsync(19_000)
    expect(text()).not.toContain('会话已到期，旧仓仍受保护。')
    await vi.advanceTimersByTimeAsync(2_000)
    expect(text()).toContain('会话已到期，旧仓仍受保护。')
  })
})

describe('an expired session', () => {
  const expired = { ...STORED, expiresAt: '2026-01-10T07:00:00Z' }

  function expiredService(openGroups: number) {
    serveSignedIn()
    fake.commands.session_read = () => expired
    fake.service['GET /auth/me'] = () => expired
    fake.service['GET /users/overview'] = () => overview({ openGroups })
  }

  it('signs out at the next synchronisation when no group is open', async () => {
    expiredService(0)
    await start()
    expect(wrapper!.find('.auth').exists()).toBe(true)
    expect(fake.serviceCalls()).toContain('POST /auth/logout')
    expect(commandCount('session_clear')).toBeGreaterThan(0)
  })

  it('keeps open groups manageable and asks for a new sign-in elsewhere', async () => {
    expiredService(3)
    await start()
    expect(text()).toContain('会话已到期，旧仓仍受保护。')
    expect(text()).toContain('仅管理旧仓')
    await navButton('交易记录').trigger('click')
    expect(wrapper!.get('.page-title h1').text()).toBe('交易记录')
    await navButton('资产中心').trigger('click')
    await settle()
    expect(text()).toContain('旧仓保护持续运行。')
    expect(wrapper!.get('.auth input[name="username"]').attributes('readonly')).toBeDefined()
    await byText(wrapper!, '返回管理旧仓').trigger('click')
    expect(wrapper!.get('.page-title h1').text()).toBe('交易记录')
  })

  it('moves the user back to the workspace unless the records are shown', async () => {
    serveSignedIn()
    await start()
    await navButton('我的团队').trigger('click')
    fake.service['GET /users/overview'] = () =>
      overview({ serverTime: new Date(Date.parse(LATER) + 1000).toISOString(), openGroups: 1 })
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    expect(wrapper!.get('.page-title h1').text()).toBe('交易工作台')
  })

  it('opens the re-sign-in screen from the banner button', async () => {
    expiredService(1)
    await start()
    await byText(wrapper!.get('.banner'), '重新登录').trigger('click')
    expect(text()).toContain('旧仓保护持续运行。')
    expect(wrapper!.find('.mode-switch').exists()).toBe(false)
  })
})

describe('navigation', () => {
  it.each([
    ['a user name', { username: 'trader' }, 'T', 'trader'],
    ['a user name starting with a letter outside the basic plane', { username: '𝑥ray' }, '𝑥', '𝑥ray'],
    ['no user name', { username: undefined }, '—', '—'],
  ])('names the account for a session with %s', async (_name, change, avatar, name) => {
    serveSignedIn()
    fake.commands.session_read = () => ({ ...STORED, ...change })
    fake.service['GET /auth/me'] = () => ({ ...STORED, ...change })
    await start()
    const account = wrapper!.get('.account-button')
    expect(account.get('.avatar').text()).toBe(avatar)
    expect(account.get('strong').text()).toBe(name)
    expect(account.get('small').text()).toBe('UID · 7')
  })

  it.each([
    ['交易工作台', '交易工作台', 'A/B 配对交易 · 实时状态 · 安全执行边界'],
    ['我的理赔', '我的理赔', '管理你的理赔与相关记录'],
    ['消息公告', '消息公告', '管理你的消息公告与相关记录'],
    ['模拟测试中心', '模拟测试中心', '本地隔离诊断 · 实际服务返回'],
  ])('to %s shows its heading', async (button, title, subtitle) => {
    serveSignedIn()
    await start()
    await navButton(button).trigger('click')
    expect(wrapper!.get('.page-title h1').text()).toBe(title)
    expect(wrapper!.get('.subtitle').text()).toBe(subtitle)
    expect(navButton(button).attributes('aria-current')).toBe('page')
    expect(wrapper!.findAll('[aria-current="page"]')).toHaveLength(1)
  })

  it.each([
    [0, null],
    [5, '5'],
    [99, '99'],
    [100, '99+'],
  ])('shows %i unread messages as %s', async (unread, badge) => {
    serveSignedIn()
    fake.service['GET /users/overview'] = () => overview({ unread })
    await start()
    const count = navButton('消息公告').find('.nav-count')
    expect(count.exists() ? count.text() : null).toBe(badge)
    expect(wrapper!.find('.unread-dot').exists()).toBe(unread > 0)
  })
})

describe('the navigation drawer', () => {
  async function openDrawer() {
    serveSignedIn()
    await start()
    return pressFocused(wrapper!.get('.menu-button'))
  }

  it('takes the focus to the current section and keeps Tab inside it', async () => {
    await openDrawer()
    const sidebar = wrapper!.get('.sidebar').element
    expect(document.activeElement).toBe(navButton('交易工作台').element)
    const last = wrapper!.findAll('.sidebar button').at(-1)!.element as HTMLElement
    last.focus()
    keyDown('Tab')
    expect(document.activeElement).toBe(wrapper!.get('.sidebar a.brand').element)
    keyDown('Tab', true)
    expect(document.activeElement).toBe(last)
    // A control of the page behind the scrim never keeps the focus.
    ;(wrapper!.get('.refresh-button').element as HTMLElement).focus()
    expect(sidebar.contains(document.activeElement)).toBe(true)
  })

  it.each([
    ['Esc', async () => keyDown('Escape')],
    ['the scrim', async () => wrapper!.get('.scrim').trigger('click')],
    ['its close button', async () => wrapper!.get('.drawer-close').trigger('click')],
  ])('closes on %s and gives the focus back to the menu button', async (_name, close) => {
    const menu = await openDrawer()
    await close()
    await settle()
    expect(wrapper!.get('.shell').classes()).not.toContain('drawer-open')
    expect(document.activeElement).toBe(menu)
  })

  it('lets the keyboard go once it is closed', async () => {
    await openDrawer()
    keyDown('Escape')
    await settle()
    const refresh = wrapper!.get('.refresh-button').element as HTMLElement
    refresh.focus()
    expect(document.activeElement).toBe(refresh)
  })
})

describe('sign-out', () => {
  it.each([
    ['confirmed by the service', () => ({ ok: true }), null, ''],
    ['refused with 401', () => { throw new Error('401:会话已失效') }, null, ''],
    ['failing at the service', () => { throw new Error('502:网关错误') }, null, '服务端撤销结果未确认，请核对登录设备。'],
    [
      'with the local session not cleared',
      () => ({ ok: true }),
      () => { throw new Error('本机会话无法安全清除') },
      'Windows 本机会话未能清除，请联系管理员撤销。',
    ],
    [
      'failing at both ends',
      () => { throw new Error('502:网关错误') },
      () => { throw new Error('本机会话无法安全清除') },
      '服务端撤销结果未确认，请核对登录设备。 Windows 本机会话未能清除，请联系管理员撤销。',
    ],
  ])('%s', async (_name, logout, clear, notice) => {
    serveSignedIn()
    await start()
    fake.service['POST /auth/logout'] = logout
    if (clear) fake.commands.session_clear = clear
    await signOutFromMenu()
    expect(wrapper!.find('.auth').exists()).toBe(true)
    const banner = wrapper!.find('.auth-banner')
    expect(banner.exists() ? banner.find('p').text() : '').toBe(notice)
    expect(postBodies('/auth/logout').map((body) => Object.keys(body))).toEqual([['requestId']])
  })

  it('sends one sign-out however often it is pressed', async () => {
    serveSignedIn()
    await start()
    const pending = deferred()
    fake.service['POST /auth/logout'] = () => pending.promise
    await wrapper!.get('.profile-toggle').trigger('click')
    await wrapper!.get('.menu-item.danger').trigger('click')
    await wrapper!.get('.menu-item.danger').trigger('click')
    pending.resolve({ ok: true })
    await settle()
    expect(fake.serviceCalls().filter((c) => c === 'POST /auth/logout')).toHaveLength(1)
    expect(commandCount('session_clear')).toBe(1)
  })

  it('does not call the service when it is not healthy', async () => {
    serveSignedIn()
    await start()
    fake.service['GET /health'] = () => ({ ...SIMULATION, liveTrading: true })
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    await signOutFromMenu()
    expect(fake.serviceCalls()).not.toContain('POST /auth/logout')
    expect(wrapper!.get('.auth-banner p').text()).toBe('当前服务不可用，服务端撤销状态尚未确认。')
    await wrapper!.get('.auth-banner button').trigger('click')
    expect(wrapper!.find('.auth-banner').exists()).toBe(false)
  })

  it('is reached by "kelo-expired" from any other call, which says that the session ended', async () => {
    serveSignedIn()
    await start()
    window.dispatchEvent(new Event('kelo-expired'))
    await settle()
    expect(wrapper!.find('.auth').exists()).toBe(true)
    expect(commandCount('session_clear')).toBe(0)
    // A returning user is told why and offered the sign-in, not the registration.
    expect(wrapper!.get('.auth-banner p').text()).toBe('登录会话已结束，请重新登录。')
    expect(wrapper!.get('.auth-heading').text()).toBe('欢迎回来')
    expect(wrapper!.find('input[name="confirmation"]').exists()).toBe(false)
  })

  it('says nothing of an ended session after a sign-out of the user\'s own', async () => {
    serveSignedIn()
    fake.service['POST /auth/logout'] = () => {
      window.dispatchEvent(new Event('kelo-expired'))
      throw new Error('401:登录已失效')
    }
    await start()
    await signOutFromMenu()
    expect(wrapper!.find('.auth').exists()).toBe(true)
    expect(wrapper!.find('.auth-banner').exists()).toBe(false)
    expect(wrapper!.get('.auth-heading').text()).toBe('开启清晰的交易旅程')
  })
})

describe('the profile menu', () => {
  it.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['a press outside it', () => document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }))],
  ])('closes on %s and reports its state', async (_name, close) => {
    serveSignedIn()
    await start()
    const toggle = wrapper!.get('.profile-toggle')
    expect(toggle.attributes('aria-expanded')).toBe('false')
    await toggle.trigger('click')
    expect(toggle.attributes('aria-expanded')).toBe('true')
    await wrapper!.get('.profile-menu').trigger('pointerdown')
    expect(wrapper!.find('.profile-menu').exists()).toBe(true)
    close()
    await settle()
    expect(wrapper!.find('.profile-menu').exists()).toBe(false)
  })

  it('leads to the account centre', async () => {
    serveSignedIn()
    await start()
    await wrapper!.get('.profile-toggle').trigger('click')
    await byText(wrapper!, '个人中心', '.menu-item').trigger('click')
    expect(wrapper!.get('.page-title h1').text()).toBe('个人中心')
    expect(wrapper!.find('.profile-menu').exists()).toBe(false)
  })
})

describe('theme', () => {
  it('applies the stored theme', async () => {
    localStorage.setItem('kelo-theme', 'dark')
    serveSignedIn()
    await start()
    expect(document.documentElement.dataset.theme).toBe('dark')
    expect(wrapper!.get('[aria-label="深色主题"]').attributes('aria-pressed')).toBe('true')
  })

  it('falls back to the system theme for a stored value it does not know', async () => {
    localStorage.setItem('kelo-theme', 'sepia')
    serveSignedIn()
    await start()
    expect(document.documentElement.dataset.theme).toBe('system')
  })

  it.each(['sepia', 'Dark', '', null, 1])('ignores the theme value %j', (value) => {
    applyTheme('light')
    expect(applyTheme(value)).toBeNull()
    expect(localStorage.getItem('kelo-theme')).toBe('light')
    expect(document.documentElement.dataset.theme).toBe('light')
  })

  it('stores the theme chosen in the top bar', async () => {
    serveSignedIn()
    await start()
    await wrapper!.get('[aria-label="浅色主题"]').trigger('click')
    expect(localStorage.getItem('kelo-theme')).toBe('light')
    expect(document.documentElement.dataset.theme).toBe('light')
    expect(wrapper!.get('[aria-label="浅色主题"]').attributes('aria-pressed')).toBe('true')
  })
})

describe('notices', () => {
  it('shows the newest toast and hides it 4300 ms after that notice', async () => {
    serveSignedIn()
    await start()
    fake.service['GET /users/overview'] = () => {
      throw new Error('500:第一次失败')
    }
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    await vi.advanceTimersByTimeAsync(3000)
    fake.service['GET /users/overview'] = () => {
      throw new Error('500:第二次失败')
    }
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    expect(wrapper!.get('.toast').text()).toContain('第二次失败')
    await vi.advanceTimersByTimeAsync(4299)
    expect(wrapper!.find('.toast').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(wrapper!.find('.toast').exists()).toBe(false)
    expect(wrapper!.get('.banner.error').text()).toContain('第二次失败')
  })

  it('clears the banner on navigation and with its close button', async () => {
    serveSignedIn()
    await start()
    fake.service['GET /users/overview'] = () => {
      throw new Error('500:失败')
    }
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    await wrapper!.get('[aria-label="关闭提示"]').trigger('click')
    expect(wrapper!.find('.banner.error').exists()).toBe(false)
    await wrapper!.get('.refresh-button').trigger('click')
    await settle()
    await navButton('我的团队').trigger('click')
    expect(wrapper!.find('.banner.error').exists()).toBe(false)
    expect(wrapper!.find('.toast').exists()).toBe(true)
    await wrapper!.get('[aria-label="关闭通知"]').trigger('click')
    expect(wrapper!.find('.toast').exists()).toBe(false)
  })
})

describe('a hidden window', () => {
  function setHidden(hidden: boolean) {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden })
    document.dispatchEvent(new Event('visibilitychange'))
  }

  afterEach(() => {
    delete (document as { hidden?: boolean }).hidden
  })

  it('rests the clock while hidden and catches up as soon as it is shown', async () => {
    serveSignedIn()
    const session = { ...STORED, expiresAt: new Date(NOW + 20_000).toISOString() }
    fake.commands.session_read = () => session
    fake.service['GET /auth/me'] = () => session
    fake.service['GET /users/overview'] = () => overview({ serverTime: new Date(Date.now()).toISOString(), openGroups: 1 })
    await start()
    const timers = vi.getTimerCount()
    setHidden(true)
    expect(vi.getTimerCount()).toBe(timers - 1)
    await vi.advanceTimersByTimeAsync(25_000)
    expect(text()).not.toContain('会话已到期，旧仓仍受保护。')
    setHidden(false)
    await settle()
    expect(text()).toContain('会话已到期，旧仓仍受保护。')
    expect(vi.getTimerCount()).toBe(timers)
  })
})

describe('unmounting', () => {
  it('stops the clock and synchronisation timers', async () => {
    serveSignedIn()
    await start()
    const before = fake.calls.length
    wrapper!.unmount()
    wrapper = undefined
    await vi.advanceTimersByTimeAsync(60000)
    expect(fake.calls.length).toBe(before)
  })
})

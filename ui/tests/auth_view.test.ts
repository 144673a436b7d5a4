import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import AuthView from '../src/views/AuthView.vue'
import { setCommandTransport } from '../src/api/client'
import type { SessionView } from '../src/api/session'
import { DEVICE, SIMULATION, byText, commandCount, deferred, native, settle, type FakeNative } from './harness'

// The answer as the service gives it, stored unchanged, and the view of it that the shell gets.
const SESSION = { id: 11, username: 'newuser', deviceId: DEVICE, expiresAt: '2030-01-01T00:00:00Z', permissions: [], superAdmin: false }
const VIEW = { id: 11, username: 'newuser', deviceId: DEVICE, expiresAt: '2030-01-01T00:00:00Z' }

let fake: FakeNative
let wrapper: VueWrapper | undefined
let challengeNumber = 0

function challenge(expiresInMs = 120_000) {
  challengeNumber++
  return { challengeId: `c-${challengeNumber}`, question: `${challengeNumber} + 2 = ?`, expiresAt: new Date(Date.now() + expiresInMs).toISOString() }
}

function healthyService() {
  fake.service['GET /health'] = () => SIMULATION
  fake.service['GET /auth/challenge'] = () => challenge()
  fake.service['POST /auth/register'] = () => SESSION
  fake.service['POST /auth/login'] = () => SESSION
  fake.commands.device_id = () => DEVICE
  fake.commands.session_save = () => null
}

async function show(props: { renewFor?: SessionView } = {}) {
  wrapper = mount(AuthView, { props })
  await settle()
  return wrapper
}

async function fill(values: { username?: string; password?: string; confirmation?: string; answer?: string }) {
  const w = wrapper!
  if (values.username !== undefined) await w.get('input[name="username"]').setValue(values.username)
  if (values.password !== undefined) await w.get('input[name="password"]').setValue(values.password)
  if (values.confirmation !== undefined && w.find('input[name="confirmation"]').exists()) {
    await w.get('input[name="confirmation"]').setValue(values.confirmation)
  }
  if (values.answer !== undefined) await w.get('input[name="answer"]').setValue(values.answer)
}

async function submit() {
  await wrapper!.get('form').trigger('submit')
  await settle()
}

function notice() {
  const n = wrapper!.find('.auth-notice')
  return n.exists() ? n.text() : ''
}

function challengeFetches() {
  return fake.serviceCalls().filter((c) => c === 'GET /auth/challenge').length
}

function submitButton() {
  return wrapper!.get('button[type="submit"]')
}

const GOOD = { username: 'newuser', password: 'password1', confirmation: 'password1', answer: '3' }

beforeEach(() => {
  challengeNumber = 0
  fake = native()
})

describe('the environment check', () => {
  it('fetches a challenge once the service is the simulation environment', async () => {
    healthyService()
    await show()
    expect(wrapper!.get('.challenge-question').text()).toBe('1 + 2 = ?')
    expect(submitButton().attributes('disabled')).toBeUndefined()
    expect(wrapper!.get('h1').text()).toBe('开启清晰的交易旅程')
  })

  it.each([
    ['another environment', () => ({ ...SIMULATION, payoutLimit: '0' }), '服务端未明确返回 SIMULATION、实款关闭与实盘关闭，账户操作已锁定。'],
    ['a failed call', () => { throw new Error('000:无法连接') }, '本机模拟服务不可用，请用验证题旁的刷新按钮重试。'],
  ])('locks account operations after %s', async (_name, health, text) => {
    healthyService()
    fake.service['GET /health'] = health
    await show()
    expect(notice()).toBe(text)
    expect(challengeFetches()).toBe(0)
    expect(submitButton().attributes('disabled')).toBeDefined()
    expect(wrapper!.get('.challenge-question').text()).toBe('安全验证暂不可用')
    expect(wrapper!.get('input[name="answer"]').attributes('disabled')).toBeDefined()
    await submit()
    expect(notice()).toBe('安全环境尚未确认，账户操作已暂停。')
  })

  it('builds the view only once the check has fetched its challenge', async () => {
    healthyService()
    const health = deferred()
    fake.service['GET /health'] = () => health.promise
    await show()
    expect(wrapper!.find('form').exists()).toBe(false)
    health.resolve(SIMULATION)
    await settle()
    expect(challengeFetches()).toBe(1)
    expect(wrapper!.get('.challenge-question').text()).toBe('1 + 2 = ?')
    expect(wrapper!.find('.auth-beacon').exists()).toBe(false)
  })

  it('shows the view with the status beacon when the check takes longer than 150 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      healthyService()
      fake.service['GET /health'] = () => new Promise(() => {})
      await show()
      vi.advanceTimersByTime(149)
      await settle()
      expect(wrapper!.find('form').exists()).toBe(false)
      vi.advanceTimersByTime(1)
      await settle()
      expect(wrapper!.get('.auth-beacon').text()).toBe('正在验证模拟服务状态…')
      expect(submitButton().attributes('disabled')).toBeDefined()
    } finally {
      vi.useRealTimers()
    }
  })

  it('is run again by the refresh button until the service is confirmed', async () => {
    healthyService()
    fake.service['GET /health'] = () => {
      throw new Error('000:无法连接')
    }
    await show()
    fake.service['GET /health'] = () => SIMULATION
    await wrapper!.get('[aria-label="刷新验证题"]').trigger('click')
    await settle()
    expect(notice()).toBe('')
    expect(wrapper!.get('.challenge-question').text()).toBe('1 + 2 = ?')
  })

  it('shows the service message when no challenge can be had', async () => {
    healthyService()
    fake.service['GET /auth/challenge'] = () => {
      throw new Error('429:请求过于频繁')
    }
    await show()
    expect(notice()).toBe('请求过于频繁')
    fake.service['GET /auth/challenge'] = () => new Promise(() => {})
    await fill(GOOD)
    await submit()
    expect(notice()).toBe('请先取得有效的一次性验证题。')
    expect(challengeFetches()).toBe(2)
  })

  it.each([
    ['no challenge number', { question: '1 + 2 = ?', expiresAt: '2099-01-01T00:00:00Z' }],
    ['an empty challenge number', { challengeId: '', question: '1 + 2 = ?', expiresAt: '2099-01-01T00:00:00Z' }],
    ['no record', 'challenge'],
  ])('keeps the form locked after a challenge answer with %s', async (_name, answer) => {
    healthyService()
    fake.service['GET /auth/challenge'] = () => answer
    await show()
    expect(notice()).toBe('安全验证暂不可用。')
    expect(submitButton().attributes('disabled')).toBeDefined()
    expect(wrapper!.get('input[name="answer"]').attributes('disabled')).toBeDefined()
    await fill({ ...GOOD, answer: undefined })
    await submit()
    expect(challengeFetches()).toBe(2)
    expect(fake.serviceCalls().filter((c) => c.startsWith('POST'))).toEqual([])
  })
})

describe('the submit checks', () => {
  it.each([
    ['an empty user name', { ...GOOD, username: '   ' }, '请填写用户名和至少 8 位密码。'],
    ['a password of 7 characters', { ...GOOD, password: '1234567', confirmation: '1234567' }, '请填写用户名和至少 8 位密码。'],
    ['a confirmation that differs', { ...GOOD, confirmation: 'password2' }, '两次输入的密码不一致。'],
    ['an answer 3.0', { ...GOOD, answer: '3.0' }, '请完成算术验证。'],
    ['an answer abc', { ...GOOD, answer: 'abc' }, '请完成算术验证。'],
    ['an empty answer', { ...GOOD, answer: '' }, '请完成算术验证。'],
  ])('refuse %s before any request', async (_name, values, text) => {
    healthyService()
    await show()
    await fill(values)
    await submit()
    expect(notice()).toBe(text)
    expect(fake.serviceCalls().filter((c) => c.startsWith('POST'))).toEqual([])
  })

  it.each([
    ['a password of 8 characters', { ...GOOD, password: '12345678', confirmation: '12345678' }],
    ['a negative answer', { ...GOOD, answer: '-3' }],
    ['an answer with spaces around it', { ...GOOD, answer: ' 3 ' }],
  ])('accept %s', async (_name, values) => {
    healthyService()
    await show()
    await fill(values)
    await submit()
    expect(fake.serviceCalls()).toContain('POST /auth/register')
  })

  it('replaces an expired challenge before submission', async () => {
    healthyService()
    fake.service['GET /auth/challenge'] = () => challenge(-1000)
    await show()
    await fill(GOOD)
    fake.service['GET /auth/challenge'] = () => challenge()
    await submit()
    expect(notice()).toBe('算术题已失效，请回答新题。')
    expect(wrapper!.get('.challenge-question').text()).toBe('2 + 2 = ?')
    expect((wrapper!.get('input[name="answer"]').element as HTMLInputElement).value).toBe('')
    expect(fake.serviceCalls().filter((c) => c.startsWith('POST'))).toEqual([])
  })

  it('checks the environment first and the credentials before the confirmation', async () => {
    healthyService()
    await show()
    await fill({ ...GOOD, password: 'short', confirmation: 'other', answer: 'x' })
    await submit()
    expect(notice()).toBe('请填写用户名和至少 8 位密码。')
  })
})

describe('signing in', () => {
  it('sends the attempt, stores the answer unchanged and hands it over', async () => {
    healthyService()
    await show()
    await byText(wrapper!.get('.mode-switch'), '登录').trigger('click')
    await settle()
    expect(wrapper!.get('h1').text()).toBe('欢迎回来')
    expect(wrapper!.find('input[name="confirmation"]').exists()).toBe(false)
    expect(wrapper!.get('input[name="password"]').attributes('autocomplete')).toBe('current-password')
    await fill({ username: '  newuser ', password: 'pass word1', answer: ' 4 ' })
    await submit()
    const login = fake.calls.find((c) => c.args.path === '/auth/login')!
    const body = login.args.body as Record<string, unknown>
    expect(body).toMatchObject({ username: 'newuser', password: 'pass word1', challengeId: 'c-2', answer: '4', deviceId: DEVICE })
    expect(body.deviceName).toMatch(/ 客户端$/)
    expect(body.requestId).toMatch(/^[0-9a-f-]{36}$/)
    expect(fake.calls.find((c) => c.name === 'session_save')!.args).toEqual({ session: SESSION })
    expect(wrapper!.emitted('signedIn')).toEqual([[VIEW]])
    expect((wrapper!.get('input[name="password"]').element as HTMLInputElement).value).toBe('')
  })

  it('shows the service message and spends the challenge after a wrong password', async () => {
    healthyService()
    fake.service['POST /auth/register'] = () => {
      throw new Error('400:用户名或密码不正确')
    }
    await show()
    await fill(GOOD)
    await submit()
    expect(notice()).toBe('用户名或密码不正确')
    expect(challengeFetches()).toBe(2)
    expect(wrapper!.get('.challenge-question').text()).toBe('2 + 2 = ?')
    expect((wrapper!.get('input[name="answer"]').element as HTMLInputElement).value).toBe('')
    expect(commandCount('session_save')).toBe(0)
  })

  it.each([
    ['an answer without id', { ...SESSION, id: undefined }],
    ['an answer for another device', { ...SESSION, deviceId: 'ffffffff-4f1d-4c3e-9a5b-1c2d3e4f5a6b' }],
    ['an answer with an unparsable expiry', { ...SESSION, expiresAt: 'never' }],
  ])('refuses %s and stores nothing', async (_name, answer) => {
    healthyService()
    fake.service['POST /auth/register'] = () => answer
    await show()
    await fill(GOOD)
    await submit()
    expect(notice()).toBe('登录响应不完整，请重新验证。')
    expect(wrapper!.find('.done-mark').exists()).toBe(false)
    expect(challengeFetches()).toBe(2)
  })

  // A native command's failure reaches the view as a bare text, however the shell delivered it,
  // and an unfinished attempt is never shown as the service's answer.
  it.each([
    ['the device identity', 'device_id', new Error('Windows 安全存储不可用'), []],
    ['the device identity', 'device_id', 'Windows 安全存储不可用', []],
    ['storing the session', 'session_save', new Error('会话不匹配。'), ['POST /auth/login']],
    ['storing the session', 'session_save', '会话不匹配。', ['POST /auth/login']],
  ] as const)('shows a failure of %s (%s, given as %o) as an unfinished request', async (_what, command, thrown, posts) => {
    healthyService()
    fake.commands[command] = () => {
      throw thrown
    }
    await show()
    await byText(wrapper!.get('.mode-switch'), '登录').trigger('click')
    await settle()
    await fill(GOOD)
    await submit()
    expect(notice()).toBe('请求未完成。请检查连接，勿重复提交未知结果。')
    expect(wrapper!.get('.auth-notice').classes()).toContain('error')
    expect(fake.serviceCalls().filter((c) => c.startsWith('POST'))).toEqual(posts)
    expect(wrapper!.emitted('signedIn')).toBeUndefined()
    expect(challengeFetches()).toBe(3)
  })

  it.each([
    ['a sign-in', '登录', '创建账户', 'POST /auth/login', false],
    ['a registration', '创建账户', '登录', 'POST /auth/register', true],
  ])('handles %s by the mode it was sent in when the mode is switched meanwhile', async (_name, from, to, sent, registered) => {
    healthyService()
    const pending = deferred()
    fake.service[sent] = () => pending.promise
    await show()
    const modeButton = (label: string) => byText(wrapper!.get('.mode-switch'), label)
    await modeButton(from).trigger('click')
    await settle()
    await fill(GOOD)
    await submit()
    await modeButton(to).trigger('click')
    await settle()
    pending.resolve(SESSION)
    await settle()
    expect(fake.serviceCalls().filter((c) => c.startsWith('POST'))).toEqual([sent])
    expect(wrapper!.find('.done-mark').exists()).toBe(registered)
    expect(commandCount('session_save')).toBe(registered ? 0 : 1)
    expect(wrapper!.emitted('signedIn')?.length ?? 0).toBe(registered ? 0 : 1)
  })

  it('toggles the password display', async () => {
    healthyService()
    await show()
    const toggle = wrapper!.get('[aria-label="显示密码"]')
    await toggle.trigger('click')
    expect(wrapper!.get('input[name="password"]').attributes('type')).toBe('text')
    expect(wrapper!.find('[aria-label="隐藏密码"]').exists()).toBe(true)
  })
})

describe('registration', () => {
  it('stores nothing until the user continues', async () => {
    healthyService()
    await show()
    await fill(GOOD)
    await submit()
    expect(wrapper!.text()).toContain('欢迎加入 Kelo')
    expect(wrapper!.get('.auth-line').text()).toBe('账号 newuser 已创建。确认你已安全记录密码，再进入本机交易工作台。')
    expect(commandCount('session_save')).toBe(0)
    expect(wrapper!.emitted('signedIn')).toBeUndefined()
    await wrapper!.get('button.primary').trigger('click')
    await settle()
    expect(fake.calls.filter((c) => c.name === 'session_save').map((c) => c.args)).toEqual([{ session: SESSION }])
    expect(wrapper!.emitted('signedIn')).toEqual([[VIEW]])
  })

  it('names the account the registration was sent for, even if the field changed meanwhile', async () => {
    healthyService()
    const pending = deferred()
    fake.service['POST /auth/register'] = () => pending.promise
    await show()
    await fill(GOOD)
    await submit()
    await fill({ username: 'edited' })
    pending.resolve(SESSION)
    await settle()
    expect(wrapper!.get('.auth-line').text()).toBe('账号 newuser 已创建。确认你已安全记录密码，再进入本机交易工作台。')
  })

  it('keeps the session pending when it cannot be stored, for another try', async () => {
    healthyService()
    let attempts = 0
    fake.commands.session_save = () => {
      attempts++
      if (attempts === 1) throw new Error('Windows 安全存储不可用')
      return null
    }
    await show()
    await fill(GOOD)
    await submit()
    await wrapper!.get('button.primary').trigger('click')
    await settle()
    expect(notice()).toBe('无法保存 Windows 安全会话，请重试。')
    expect(wrapper!.text()).toContain('欢迎加入 Kelo')
    expect(wrapper!.emitted('signedIn')).toBeUndefined()
    await wrapper!.get('button.primary').trigger('click')
    await settle()
    expect(wrapper!.emitted('signedIn')).toEqual([[VIEW]])
  })
})

describe('re-sign-in', () => {
  const renewFor = { id: 11, username: 'newuser', deviceId: DEVICE, expiresAt: '2026-01-01T00:00:00Z' }

  it('signs in with the user name fixed and no mode switch', async () => {
    healthyService()
    await show({ renewFor })
    expect(wrapper!.find('.mode-switch').exists()).toBe(false)
    expect(wrapper!.get('h1').text()).toBe('欢迎回来')
    const username = wrapper!.get('input[name="username"]')
    expect(username.attributes('readonly')).toBeDefined()
    expect((username.element as HTMLInputElement).value).toBe('newuser')
    await fill({ password: 'password1', answer: '3' })
    await submit()
    expect(fake.serviceCalls()).toContain('POST /auth/login')
    expect(wrapper!.emitted('signedIn')).toEqual([[VIEW]])
  })

  it.each([
    ['another user id', { ...SESSION, id: 12 }],
    ['another device', { ...SESSION, deviceId: 'ffffffff-4f1d-4c3e-9a5b-1c2d3e4f5a6b' }],
  ])('refuses an answer for %s', async (_name, answer) => {
    healthyService()
    fake.service['POST /auth/login'] = () => answer
    await show({ renewFor })
    await fill({ password: 'password1', answer: '3' })
    await submit()
    expect(notice()).toBe('请使用原用户和原设备重新登录。')
    expect(commandCount('session_save')).toBe(0)
    expect(wrapper!.emitted('signedIn')).toBeUndefined()
  })
})

describe('outside the client window', () => {
  it('keeps the submit button disabled and explains why', async () => {
    setCommandTransport(null)
    await show()
    expect(submitButton().attributes('disabled')).toBeDefined()
    expect(wrapper!.find('.auth-outside').exists()).toBe(true)
    expect(wrapper!.get('.auth-outside').text()).toContain('Windows 桌面客户端')
  })
})

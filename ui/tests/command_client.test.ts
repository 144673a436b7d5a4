import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  callService,
  clearSession,
  insideDesktopShell,
  readBridgeHealth,
  readDeviceId,
  readSession,
  saveSession,
  setCommandTransport,
} from '../src/api/client'
import { ApiError, errorMessageOf } from '../src/api/errors'
import { BRIDGE_HEALTH, native, type FakeNative } from './harness'

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

afterEach(() => {
  delete (globalThis as { keloNative?: unknown }).keloNative
})

function inside(): FakeNative {
  return native()
}

async function failureOf(promise: Promise<unknown>): Promise<ApiError> {
  try {
    await promise
  } catch (error) {
    expect(error).toBeInstanceOf(ApiError)
    return error as ApiError
  }
  throw new Error('the call succeeded')
}

describe('the command seam', () => {
  function windowSeam(invoke: (name: string, args: object) => Promise<unknown>) {
    setCommandTransport(undefined)
    const spy = vi.fn(invoke)
    ;(globalThis as { keloNative?: unknown }).keloNative = Object.freeze({ invoke: spy })
    return spy
  }

  it('is found on the window and receives arguments after a JSON round trip', async () => {
    const invoke = windowSeam(async () => 'null')
    expect(insideDesktopShell()).toBe(true)
    await callService('/x', 'POST', { body: { requestId: 'r', skip: undefined, when: new Date(0) } })
    expect(invoke).toHaveBeenCalledWith('api_request', {
      path: '/x',
      method: 'POST',
      body: { requestId: 'r', when: '1970-01-01T00:00:00.000Z' },
    })
  })

  it('is absent in a plain browser page', () => {
    setCommandTransport(undefined)
    expect(insideDesktopShell()).toBe(false)
  })

  // The shell answers with the result's JSON text; callers get the value it stands for.
  it.each([
    ['a record', '{"items":[1,2.5,null,true],"name":"中文 😀\\u2028","nested":{"a":-3,"b":{}}}',
      { items: [1, 2.5, null, true], name: '中文 😀\u2028', nested: { a: -3, b: {} } }],
    ['a list', '[{"id":9007199254740993}]', [{ id: 9007199254740992 }]],
    ['null', 'null', null],
    ['a text', '"OK"', 'OK'],
    ['a number', '0', 0],
  ])('hands callers %s parsed from its JSON text', async (_name, text, value) => {
    windowSeam(async () => text)
    expect(await callService('/x')).toEqual(value)
  })

  it('parses the results of the other commands too', async () => {
    const invoke = windowSeam(async (name) => (name === 'device_id' ? '"dev-1"' : JSON.stringify(BRIDGE_HEALTH)))
    expect(await readDeviceId()).toBe('dev-1')
    expect(await readBridgeHealth()).toEqual(BRIDGE_HEALTH)
    expect(invoke.mock.calls.map(([name]) => name)).toEqual(['device_id', 'bridge_health'])
  })

  it.each([
    ['text that is not JSON', 'device-1'],
    ['cut-off JSON text', '{"items":[1,'],
    ['an empty text', ''],
    ['a value instead of text', { items: [] }],
    ['nothing', undefined],
  ])('refuses %s as a reply', async (_name, reply) => {
    windowSeam(async () => reply)
    const failure = await failureOf(callService('/x'))
    expect(failure.message).toBe('客户端命令结果无法交给页面。')
    expect(failure.status).toBeUndefined()
    await expect(readDeviceId()).rejects.toBe('客户端命令结果无法交给页面。')
  })

  it('passes the shell\'s failures on as the command gave them', async () => {
    windowSeam(async (name) => {
      throw new Error(name === 'api_request' ? '409:分组已在运行' : '本机会话数据无法读取')
    })
    const failure = await failureOf(callService('/x'))
    expect([failure.message, failure.status]).toEqual(['分组已在运行', 409])
    await expect(readSession()).rejects.toBe('本机会话数据无法读取')
  })
})

describe('operations outside the client window', () => {
  it('refuse what needs the native core with their fixed texts', async () => {
    setCommandTransport(null)
    expect((await failureOf(readDeviceId())).message).toBe('设备安全身份仅可在 Windows 客户端读取。')
    expect((await failureOf(readBridgeHealth())).message).toBe('本机桥接检测仅支持 Windows 客户端。')
    const service = await failureOf(callService('/health'))
    expect(service.message).toBe('请使用 Windows 客户端。')
    expect(service.status).toBeUndefined()
  })

  it('read no session and ignore session writes', async () => {
    setCommandTransport(null)
    await expect(readSession()).resolves.toBeNull()
    await expect(saveSession({ id: 1 })).resolves.toBeUndefined()
    await expect(clearSession()).resolves.toBeUndefined()
  })
})

describe('readSession', () => {
  it.each([
    ['a complete view', { id: 3, username: 'u', expiresAt: '2026-03-01T00:00:00Z' }, { id: 3, username: 'u', deviceId: null, expiresAt: '2026-03-01T00:00:00Z' }],
    // A stored id of another kind gives a view without id, which matches no service answer.
    ['an id as text', { id: '3', expiresAt: '2026-03-01T00:00:00Z' }, { id: null, username: null, deviceId: null, expiresAt: '2026-03-01T00:00:00Z' }],
    ['nothing stored', {}, null],
    ['a zero id', { id: 0, expiresAt: '2026-03-01T00:00:00Z' }, null],
    ['no expiry', { id: 3 }, null],
    ['an unparsable expiry', { id: 3, expiresAt: 'tomorrow' }, null],
    ['a non-record', 'text', null],
  ])('with %s', async (_name, stored, view) => {
    const fake = inside()
    fake.commands.session_read = () => stored
    expect(await readSession()).toEqual(view)
  })

  it('reads the bridge health into its record', async () => {
    const fake = inside()
    fake.commands.bridge_health = () => ({ ...BRIDGE_HEALTH, driver: 7 })
    expect(await readBridgeHealth()).toEqual({ ...BRIDGE_HEALTH, driver: null })
  })

})

describe('native command failures', () => {
  const operations = [
    ['device_id', () => readDeviceId()],
    ['session_read', () => readSession()],
    ['session_save', () => saveSession({ id: 1 })],
    ['session_clear', () => clearSession()],
    ['bridge_health', () => readBridgeHealth()],
  ] as const

  // The shell rejects with an Error carrying the command's sentence; callers get the sentence.
  const failures: [string, () => unknown, (thrown: unknown) => unknown][] = [
    ['an Error from the shell', () => new Error('本机会话数据无法读取'), () => '本机会话数据无法读取'],
    ['a bare text', () => 'Windows 安全存储不可用', () => 'Windows 安全存储不可用'],
    ['an Error without text', () => new Error(''), (thrown) => thrown],
    ['a value that is no error', () => ({ code: 7 }), (thrown) => thrown],
  ]

  describe.each(operations)('of %s', (name, operation) => {
    it.each(failures)('given as %s reach the caller as the command gave them', async (_form, make, expected) => {
      const fake = inside()
      const thrown = make()
      fake.commands[name] = () => {
        throw thrown
      }
      let caught: unknown = 'nothing was thrown'
      await operation().catch((failure: unknown) => {
        caught = failure
      })
      expect(caught).toBe(expected(thrown))
    })
  })
})

describe('session writes and device identity inside the client', () => {
  it('send the session under its argument name', async () => {
    const fake = inside()
    fake.commands.session_save = () => null
    fake.commands.session_clear = () => null
    fake.commands.device_id = () => 'dev'
    await saveSession({ id: 1 })
    await clearSession()
    expect(await readDeviceId()).toBe('dev')
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['session_save', { session: { id: 1 } }],
      ['session_clear', {}],
      ['device_id', {}],
    ])
  })
})

describe('callService paths', () => {
  it.each(['/a/../b', '//x', '/a/./b', 'trading', '/..', '/a/.', ''])('refuses %j before anything is sent', async (path) => {
    const fake = inside()
    const failure = await failureOf(callService(path))
    expect(failure.message).toBe('请求地址无效。')
    expect(failure.status).toBeUndefined()
    expect(fake.calls).toEqual([])
  })

  it('refuses a bad path even outside the client', async () => {
    setCommandTransport(null)
    expect((await failureOf(callService('//x'))).message).toBe('请求地址无效。')
  })

  it('accepts dots inside a segment', async () => {
    const fake = inside()
    fake.service['GET /a/..b/c.d'] = () => ({ ok: true })
    await expect(callService('/a/..b/c.d')).resolves.toEqual({ ok: true })
  })
})

describe('callService queries', () => {
  it.each([
    ['omits empty and absent values, keeps 0', { page: 0, size: 20, status: '', q: undefined, r: null }, '/l?page=0&size=20'],
    ['encodes spaces as + and UTF-8', { q: 'a b', name: '中&=' }, '/l?q=a+b&name=%E4%B8%AD%26%3D'],
    ['keeps the record order', { b: 1, a: 2 }, '/l?b=1&a=2'],
    ['adds nothing for no entries', { q: '' }, '/l'],
  ])('%s', async (_name, query, sent) => {
    const fake = inside()
    fake.service[`GET ${sent}`] = () => []
    await callService('/l', 'GET', { query })
    expect(fake.calls.map((call) => call.args.path)).toEqual([sent])
  })
})

describe('callService bodies', () => {
  function sentBody(fake: FakeNative) {
    return fake.calls[0].args.body as Record<string, unknown> | undefined
  }

  it('adds a fresh request number to a POST body, without changing the caller\'s record', async () => {
    const fake = inside()
    fake.service['POST /trading/stop'] = () => ({})
    const body: Record<string, unknown> = { groupId: 4, requestId: '' }
    await callService('/trading/stop', 'POST', { body })
    await callService('/trading/stop', 'POST', { body })
    const first = fake.calls[0].args.body as Record<string, unknown>
    const second = fake.calls[1].args.body as Record<string, unknown>
    expect(first.requestId).toMatch(UUID_V4)
    expect(second.requestId).toMatch(UUID_V4)
    expect(first.requestId).not.toBe(second.requestId)
    expect(first.groupId).toBe(4)
    expect(body.requestId).toBe('')
  })

  it('keeps a request number the caller chose', async () => {
    const fake = inside()
    fake.service['POST /trading/start'] = () => ({})
    await callService('/trading/start', 'POST', { body: { requestId: 'kept-1' } })
    expect(sentBody(fake)).toEqual({ requestId: 'kept-1' })
  })

  it('sends no body for a POST without one and never numbers a GET', async () => {
    const fake = inside()
    fake.service['POST /auth/logout'] = () => ({})
    fake.service['GET /x'] = () => ({})
    await callService('/auth/logout', 'POST')
    await callService('/x', 'GET', { body: { a: 1 } })
    expect('body' in fake.calls[0].args).toBe(false)
    expect(fake.calls[1].args.body).toEqual({ a: 1 })
  })

  it('returns the answer unchanged', async () => {
    const fake = inside()
    const answer = { items: [1], nested: { a: null } }
    fake.service['GET /x'] = () => answer
    expect(await callService('/x')).toBe(answer)
  })
})

describe('callService failures', () => {
  it.each([
    ['a status prefix', '409:分组已在运行', '分组已在运行', 409],
    ['no prefix', '模拟服务不可用。', '模拟服务不可用。', undefined],
    ['the unknown status 000', '000:连接失败', '连接失败', undefined],
    ['only one prefix removed', '502:503:x', '503:x', 502],
    ['two digits only', '40:x', '40:x', undefined],
    ['a prefix without a message', '500:', '操作未完成，请检查服务状态后重试。', 500],
  ])('with %s', async (_name, text, message, status) => {
    const fake = inside()
    fake.service['GET /x'] = () => {
      throw new Error(text)
    }
    const failure = await failureOf(callService('/x'))
    expect(failure.message).toBe(message)
    expect(failure.status).toBe(status)
    expect(failure.name).toBe('ApiError')
    expect(failure).toBeInstanceOf(Error)
  })

  it.each([
    ['a bare text', '404:未找到', '未找到'],
    ['an error without text', new Error(''), '操作未完成，请检查服务状态后重试。'],
    ['a number', 42, '操作未完成，请检查服务状态后重试。'],
  ])('reads %s', async (_name, thrown, message) => {
    const fake = inside()
    fake.service['GET /x'] = () => {
      throw thrown
    }
    expect((await failureOf(callService('/x'))).message).toBe(message)
  })

  it('cuts a long text at 240 characters before the prefix is removed', async () => {
    const fake = inside()
    fake.service['GET /x'] = () => {
      throw new Error('400:' + '错'.repeat(300))
    }
    expect((await failureOf(callService('/x'))).message).toBe('错'.repeat(236))
  })

  it.each([
    ['/auth/me', true],
    ['/users/overview', true],
    ['/auth/login', false],
    ['/auth/register', false],
    ['/auth/challenge', false],
  ])('a 401 from %s announces the expiry: %s', async (path, announced) => {
    const fake = inside()
    fake.service[`GET ${path}`] = () => {
      throw new Error('401:会话已失效')
    }
    const listener = vi.fn()
    window.addEventListener('kelo-expired', listener)
    try {
      const failure = await failureOf(callService(path))
      expect(failure.status).toBe(401)
      expect(listener).toHaveBeenCalledTimes(announced ? 1 : 0)
    } finally {
      window.removeEventListener('kelo-expired', listener)
    }
  })

  it('does not announce the expiry for other statuses', async () => {
    const fake = inside()
    fake.service['GET /x'] = () => {
      throw new Error('403:x')
    }
    const listener = vi.fn()
    window.addEventListener('kelo-expired', listener)
    await failureOf(callService('/x'))
    window.removeEventListener('kelo-expired', listener)
    expect(listener).not.toHaveBeenCalled()
  })
})

describe('errorMessageOf', () => {
  it.each([
    ['a text', 'x', 'x'],
    ['an empty text', '', 'fb'],
    ['an error', new Error('boom'), 'boom'],
    ['a record with message', { message: 'm' }, 'm'],
    ['a record with an empty message', { message: '' }, 'fb'],
    ['a record with a non-text message', { message: 5 }, 'fb'],
    ['null', null, 'fb'],
    ['a long text', 'a'.repeat(300), 'a'.repeat(240)],
  ])('reads %s', (_name, failure, expected) => {
    expect(errorMessageOf(failure, 'fb')).toBe(expected)
  })
})

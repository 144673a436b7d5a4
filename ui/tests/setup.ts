// Runs around every page test: each starts with a fresh fake native seam and empty local
// storage, and ends with its components unmounted, then the page emptied, the window's own seam
// back and real timers (after-hooks run last-registered first).
import { enableAutoUnmount } from '@vue/test-utils'
import { afterEach, beforeEach, vi } from 'vitest'
import { setCommandTransport } from '../src/api/client'
import { installFake } from './harness'

afterEach(() => {
  document.body.innerHTML = ''
  setCommandTransport(undefined)
  vi.useRealTimers()
})

enableAutoUnmount(afterEach)

beforeEach(() => {
  localStorage.clear()
  installFake()
})

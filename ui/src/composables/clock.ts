// The service clock: the local clock plus the offset of the service's `serverTime`, moved on once
// a second. Only what shows the time or counts down reads it (through `useNow`), so a tick draws
// nothing else again. It rests while the window is hidden and catches up at once when it is
// shown again.
import { inject, onBeforeUnmount, onMounted, readonly, ref, type InjectionKey, type Ref } from 'vue'

const TICK_MS = 1000

export interface Clock {
  /** Milliseconds since the epoch on the service clock. */
  now: Readonly<Ref<number>>
  /** Sets the clock to the service's time, which is taken as now. */
  setServerTime(serverTime: number): void
  /** The service clock's time at this moment, between two ticks too. */
  read(): number
}

export const CLOCK_KEY: InjectionKey<Readonly<Ref<number>>> = Symbol('kelo-clock')

/** The clock of the root shell: ticking from mount to unmount. */
export function useClock(): Clock {
  const now = ref(Date.now())
  let offset = 0
  let timer: ReturnType<typeof setInterval> | undefined

  function tick() {
    now.value = Date.now() + offset
  }

  function start() {
    tick()
    if (timer === undefined) timer = setInterval(tick, TICK_MS)
  }

  function stop() {
    clearInterval(timer)
    timer = undefined
  }

  function onVisibilityChange() {
    if (document.hidden) stop()
    else start()
  }

  onMounted(() => {
    document.addEventListener('visibilitychange', onVisibilityChange)
    if (!document.hidden) start()
  })

  onBeforeUnmount(() => {
    document.removeEventListener('visibilitychange', onVisibilityChange)
    stop()
  })

  return {
    now: readonly(now),
    setServerTime(serverTime) {
      offset = serverTime - Date.now()
      now.value = serverTime
    },
    read: () => Date.now() + offset,
  }
}

/** The service clock of the shell the component lives in. */
export function useNow(): Readonly<Ref<number>> {
  const now = inject(CLOCK_KEY, null)
  if (!now) throw new Error('the service clock is provided by the root shell')
  return now
}

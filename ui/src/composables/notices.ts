// The shell's notice: a banner that stays until it is closed or cleared, and the same text as a
// toast that hides itself after 4300 ms unless a newer notice has replaced it.
import { onBeforeUnmount, ref } from 'vue'

export type NoticeKind = 'warning' | 'error'

export interface Notice {
  text: string
  kind: NoticeKind
}

const TOAST_MS = 4300

export function useNotices() {
  const notice = ref<Notice | null>(null)
  const toastText = ref('')
  const toastKind = ref('info')
  // Counts toasts so that an older timer never hides a newer one.
  let toasts = 0
  let timer: ReturnType<typeof setTimeout> | undefined

  function show(text: string, kind: NoticeKind = 'error') {
    notice.value = { text, kind }
    toastText.value = text
    toastKind.value = kind === 'warning' ? 'info' : kind
    const mine = ++toasts
    clearTimeout(timer)
    timer = setTimeout(() => {
      if (toasts === mine) toastText.value = ''
    }, TOAST_MS)
  }

  function hideToast() {
    toasts++
    clearTimeout(timer)
    toastText.value = ''
  }

  function clear() {
    notice.value = null
  }

  onBeforeUnmount(() => clearTimeout(timer))

  return { notice, toastText, toastKind, show, hideToast, clear }
}

export type Notices = ReturnType<typeof useNotices>

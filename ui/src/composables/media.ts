// Whether a media query holds now, followed as the window changes: for behaviour that differs
// between the layouts the style sheets switch between (a pane that is a drawer only in narrow
// windows).
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

export function useMediaQuery(query: string): Readonly<Ref<boolean>> {
  const list = typeof globalThis.matchMedia === 'function' ? globalThis.matchMedia(query) : null
  const matches = ref(list?.matches ?? false)
  const onChange = (event: MediaQueryListEvent) => {
    matches.value = event.matches
  }
  onMounted(() => list?.addEventListener('change', onChange))
  onBeforeUnmount(() => list?.removeEventListener('change', onChange))
  return matches
}

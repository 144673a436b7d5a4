import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import App from '../src/App.vue'

describe('App', () => {
  it('mounts its root element', () => {
    const wrapper = mount(App)
    expect(wrapper.find('.app-root').exists()).toBe(true)
  })
})

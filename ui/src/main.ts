// Entry of the page: mounts the root shell into the document's #app element.
import { createApp } from 'vue'
import App from './App.vue'
import './styles.css'

createApp(App).mount('#app')

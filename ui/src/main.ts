// Entry of the page: mounts the root shell into the document's #app element. The shared stylesheet
// comes first, so that each component's and area's own sheet follows it.
import './styles.css'
import { createApp } from 'vue'
import App from './App.vue'

createApp(App).mount('#app')

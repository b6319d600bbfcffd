import { createRoot } from 'react-dom/client';
import { pickView } from './shell/view';

const view = pickView(window.location.search, undefined);
document.documentElement.dataset.view = view;
createRoot(document.getElementById('root')!).render(<div className={`view-${view}`}>{view}</div>);

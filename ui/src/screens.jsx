// @ts-check
// What the windows show: the main window's views in sidebar order, and the parts one screen
// shows of another. Adding a view is one entry in `MainViews`.
import { LibraryBoard } from './board/LibraryBoard.jsx';
import { AddView } from './add/AddView.jsx';
import { PackCleanupBanner } from './add/PackBrowser.jsx';
import { StreamView } from './stream/StreamView.jsx';
import { ViewersView } from './viewers/ViewersView.jsx';
import { CardEditor } from './editor/CardEditor.jsx';
import { StagePreview } from './editor/StagePreview.jsx';
import { FeedbackAsk, FeedbackDialog } from './feedback/Feedback.jsx';
import { Onboarding } from './onboarding/Onboarding.jsx';
import { Part, fillParts } from './app/parts.jsx';

// blockable: hidden behind the update notice while this version may no longer go online; tab: the
// view's first tab, kept by the shell while another view is shown.
/** @type {import('./shell/MainShell.jsx').MainView[]} */
export const MainViews = [
  { id: 'memes', label: 'nav.memes', icon: 'library', badge: 'yellow', View: LibraryBoard },
  { id: 'add', label: 'nav.add', icon: 'search', badge: 'sky', View: AddView },
  { id: 'stream', label: 'nav.stream', icon: 'tv', badge: 'pink', View: StreamView, blockable: true },
  {
    id: 'viewers',
    label: 'nav.viewers',
    icon: 'gem',
    badge: 'violet',
    View: ViewersView,
    blockable: true,
    tab: 'what',
  },
];

export const WindowParts = fillParts([
  [Part.CardEditor, CardEditor],
  [Part.StagePreview, StagePreview],
  [Part.PackCleanupBanner, PackCleanupBanner],
  [Part.Onboarding, Onboarding],
  [Part.FeedbackDialog, FeedbackDialog],
  [Part.FeedbackAsk, FeedbackAsk],
]);

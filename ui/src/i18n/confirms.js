// @ts-check
// The questions asked before an action that cannot be taken back: the button that asks, the
// question, and the answer that takes the action. Screens take the keys from here, and the table
// check holds each answer to naming its own action and no other, in every language. (Two actions
// may share one word in a language, "Leave them out"; an answer may not read as another action.)
export const Confirms = {
  keptMemes: {
    action: 'shell.movedAside.decline',
    ask: 'shell.movedAside.declineAsk',
    yes: 'shell.movedAside.declineConfirm',
  },
  orphanSounds: {
    action: 'shell.movedAside.dismissOrphans',
    ask: 'shell.movedAside.dismissOrphansAsk',
    yes: 'shell.movedAside.dismissOrphansConfirm',
  },
  cardDelete: { action: 'common.delete', ask: 'editor.confirmDelete', yes: 'editor.yes' },
  remoteReset: {
    action: 'connections.remote.reset',
    ask: 'connections.remote.resetAsk',
    yes: 'connections.remote.reset',
  },
};

// Answers that say only yes, whatever was asked.
export const GenericAnswers = ['editor.yes'];

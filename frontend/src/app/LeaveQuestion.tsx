// Asked before signing out with changes the sync server has not taken or a
// form with unsaved edits. Staying is the answer under Escape and the one
// that has the focus.
import { useEffect, useRef } from 'react';
import { LEAVE_LABEL, STAY_LABEL } from '../lib/syncState';
import { useSession, useShell } from '../shell/hooks';
import type { SessionState } from '../shell/state';

const selectQuestion = (s: SessionState) => s.leaveQuestion ?? '';

export function LeaveQuestion() {
  const shell = useShell();
  const question = useSession(selectQuestion);
  const stay = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (question !== '') stay.current?.focus();
  }, [question]);
  if (question === '') return null;
  return (
    <div className="leave-question-backdrop">
      <div
        className="leave-question"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="leave-question-text"
        onKeyDown={(event) => {
          if (event.key === 'Escape') shell.staySignedIn();
        }}
      >
        <p id="leave-question-text">{question}</p>
        <div className="leave-question-answers">
          <button type="button" className="primary" ref={stay} onClick={shell.staySignedIn}>
            {STAY_LABEL}
          </button>
          <button type="button" onClick={shell.signOutAnyway}>
            {LEAVE_LABEL}
          </button>
        </div>
      </div>
    </div>
  );
}

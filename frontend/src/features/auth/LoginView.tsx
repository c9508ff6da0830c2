import { useEffect, useState, type FormEvent } from 'react';
import { SIGN_IN_FIRST } from '../../lib/access';
import { useSession, useShell, useStatus } from '../../shell/hooks';
import type { OperationStatus } from '../../lib/operation';
import type { SessionState } from '../../shell/state';

const selectError = (s: OperationStatus) => s.errorText;
const selectSigningIn = (s: SessionState) => s.signingIn;
const selectUsername = (s: SessionState) => s.username;

export function LoginView() {
  const shell = useShell();
  const errorText = useStatus(selectError);
  const signingIn = useSession(selectSigningIn);
  const username = useSession(selectUsername);
  const [password, setPassword] = useState('');

  useEffect(() => {
    performance.mark('qov-login-ready');
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    // A second Enter while the first sign-in is under way is ignored.
    if (signingIn) return;
    if (await shell.login(username, password)) setPassword('');
  };

  return (
    <main className="login-screen">
      <form className="login-card" onSubmit={submit} aria-label="ورود" aria-busy={signingIn || undefined}>
        <div className="brand-mark" aria-hidden="true">
          ن
        </div>
        <h1 className="login-title">حسابداری نیلوا</h1>
        <p className="login-prompt">{SIGN_IN_FIRST}</p>
        {errorText !== '' && (
          <div className="banner banner-error" role="alert">
            {errorText}
          </div>
        )}
        <label className="field">
          <span>نام کاربری</span>
          <input name="username" autoComplete="username" value={username} onChange={(event) => shell.setLoginName(event.target.value)} autoFocus />
        </label>
        <label className="field">
          <span>رمز عبور</span>
          <input
            name="password"
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
        </label>
        <button type="submit" className="btn btn-primary" disabled={signingIn}>
          ورود
        </button>
      </form>
    </main>
  );
}

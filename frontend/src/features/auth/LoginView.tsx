import type { FormEvent } from 'react';

export interface LoginViewProps {
  username: string;
  password: string;
  errorText: string;
  onChange: (field: 'username' | 'password', value: string) => void;
  onSubmit: () => void;
}

export function LoginView({ username, password, errorText, onChange, onSubmit }: LoginViewProps) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <main className="login-screen">
      <form className="login-card" onSubmit={submit} aria-label="ورود">
        <div className="brand-mark" aria-hidden="true">
          ن
        </div>
        <h1 className="login-title">حسابداری نیلوا</h1>
        <p className="login-prompt">ابتدا با نام کاربری و رمز حسابدار وارد شو.</p>
        {errorText !== '' && (
          <div className="banner banner-error" role="alert">
            {errorText}
          </div>
        )}
        <label className="field">
          <span>نام کاربری</span>
          <input
            name="username"
            autoComplete="username"
            value={username}
            onChange={(event) => onChange('username', event.target.value)}
            autoFocus
          />
        </label>
        <label className="field">
          <span>رمز عبور</span>
          <input
            name="password"
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={(event) => onChange('password', event.target.value)}
          />
        </label>
        <button type="submit" className="btn btn-primary">
          ورود
        </button>
      </form>
    </main>
  );
}

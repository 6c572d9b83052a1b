// The auth endpoints' error answers: status, error code and message, in the hosted backend's form.
import { HttpError } from './http.ts';
import { PASSWORD_RULE } from '../../web/src/auth/signUpValidity.ts';

export const authError = (status: number, code: string, message: string, headers?: Record<string, string>) =>
  new HttpError(status, { code: status, error_code: code, msg: message }, headers);

export const weakPassword = () => authError(422, 'weak_password', PASSWORD_RULE);

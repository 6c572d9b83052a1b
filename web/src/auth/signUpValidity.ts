// The validity marks of the sign-up form, as the user types, and the password rule that the
// backend holds a new password to as well (it reads this file), so that both judge alike.

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const isValidEmail = (email: string): boolean => EMAIL.test(email);

/** The password rule in words: the form's hint and the backend's refusal. */
export const PASSWORD_RULE = 'Password must be at least 8 characters and contain uppercase, lowercase, and numbers';

export const isValidPassword = (password: string): boolean => password.length >= 8 && /[a-z]/.test(password) && /[A-Z]/.test(password) && /[0-9]/.test(password);

export const isValidConfirmation = (password: string, confirmation: string): boolean => confirmation === password && isValidPassword(password);

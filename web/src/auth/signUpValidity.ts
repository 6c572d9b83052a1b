// The validity marks of the sign-up form, as the user types.

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const isValidEmail = (email: string): boolean => EMAIL.test(email);

export const isValidPassword = (password: string): boolean =>
  password.length >= 8 && /[a-z]/.test(password) && /[A-Z]/.test(password) && /[0-9]/.test(password);

export const isValidConfirmation = (password: string, confirmation: string): boolean =>
  confirmation === password && isValidPassword(password);

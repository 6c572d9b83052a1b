export type Screen = 'login' | 'signup' | 'reset-password';

export interface NavigationParams {
  email?: string;
  message?: string;
}

export type Navigate = (screen: Screen, params?: NavigationParams) => void;

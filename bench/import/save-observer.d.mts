export function installSaveObserver(statementBytes?: number): void;

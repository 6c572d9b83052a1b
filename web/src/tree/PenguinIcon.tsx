// Our penguin: a small gold vector drawing, used in the tree and on the sample card.
import { cn } from '../ui/cn';

export function PenguinIcon({ className, alt = 'Penguin' }: { className?: string; alt?: string }) {
  return (
    <svg viewBox="0 0 24 24" role="img" aria-label={alt} className={cn('h-4 w-4 shrink-0', className)}>
      <title>{alt}</title>
      {/* body and head */}
      <path
        d="M12 2.2c-2.6 0-4.3 2-4.3 4.6 0 1.2.3 2 .1 3-.5 2.2-2.3 3.9-2.3 7 0 3.2 2.8 5 6.5 5s6.5-1.8 6.5-5c0-3.1-1.8-4.8-2.3-7-.2-1 .1-1.8.1-3 0-2.6-1.7-4.6-4.3-4.6z"
        fill="#c9a227"
      />
      {/* belly */}
      <path d="M12 9.4c-1.9 0-3.1 2.6-3.1 5.9 0 2.8 1.3 4.5 3.1 4.5s3.1-1.7 3.1-4.5c0-3.3-1.2-5.9-3.1-5.9z" fill="#fff4cf" />
      {/* eyes */}
      <circle cx="10.4" cy="6.2" r="0.8" fill="#3b2f0b" />
      <circle cx="13.6" cy="6.2" r="0.8" fill="#3b2f0b" />
      {/* beak */}
      <path d="M10.9 7.6h2.2L12 9.1z" fill="#e07a1f" />
      {/* flippers */}
      <path d="M6.4 12.4c-1.4 1.5-2 3.4-1.6 5 .9-.6 1.7-1.6 2.1-2.8zM17.6 12.4c1.4 1.5 2 3.4 1.6 5-.9-.6-1.7-1.6-2.1-2.8z" fill="#a8841a" />
      {/* feet */}
      <path d="M8.6 21.6c.6-.7 1.6-.9 2.3-.5-.7.6-1.5.8-2.3.5zM15.4 21.6c-.6-.7-1.6-.9-2.3-.5.7.6 1.5.8 2.3.5z" fill="#e07a1f" />
    </svg>
  );
}

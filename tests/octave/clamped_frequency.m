function f = clamped_frequency (frequency, fmin, fmax)
  % The frequency as the modules return it: below single(fmin), or NaN,
  % becomes single(fmin); then above single(fmax) becomes single(fmax).
  lo = double (single (fmin));
  hi = double (single (fmax));
  f = frequency;
  if (! (f >= lo))
    f = lo;
  end
  if (f > hi)
    f = hi;
  end
end

function octave_only(x, y)
%OCTAVE_ONLY  Seeded Octave-only syntax, one finding or more per line; the
%   note after each line lists what the check must report there.
%
%   Example
%     printf('%d\n', octave_only(1, 2));   % expect: printf
%
%   See also the note: its printf is prose.
  if (x != y)  % expect: !=
    disp('differ');
  endif  % expect: endif
  if (!isempty(x)) % expect: !
    z = x'; w = "after a transpose";  % expect: double-quoted string
  end
  ok = x' != 'a % not a comment'; % expect: !=
  for i = 1:3, disp(i); endfor  % expect: endfor
  while false, endwhile  % expect: endwhile
  switch x, case 1, disp(1); endswitch  % expect: endswitch
  try, error('x'); catch, end_try_catch  % expect: end_try_catch
  unwind_protect  % expect: unwind_protect
    x++;  % expect: ++
  unwind_protect_cleanup  % expect: unwind_protect_cleanup
    x += 1;  % expect: +=
    x -= 1;  % expect: -=
    x *= 2;  % expect: *=
  end_unwind_protect  % expect: end_unwind_protect
  printf('%d%% done\n', 5);  % expect: printf
  puts('a');  % expect: puts
  n = rows(x) + columns(x);  % expect: rows ; columns
  print_usage();  % expect: print_usage
  x = 1; # a comment  % expect: # comment
  % expect-next: #{ block comment
#{
  endif inside a block comment is not looked at
  % expect-next: #} block comment
#}
  b = [x' "q"];  % expect: double-quoted string
  p = 2 ** 3;  % expect: **
  fflush(stdout);  % expect: fflush
  n = size(x)(1);  % expect: chained indexing
  c = {x}{1};  % expect: chained indexing
  m = numel([x y](2:end));  % expect: chained indexing
  do  % expect: do
    x = x - 1;
  until x < 0  % expect: until
  v = postpad(x, 3);  % expect: postpad
  k = lookup([1 2 3], 2);  % expect: lookup
endfunction  % expect: endfunction

function both_hosts(x, y, m)
%BOTH_HOSTS  Syntax both hosts parse, including what a careless stripper of
%   strings would take for Octave-only tokens: nothing here is a finding.
%   A help text may say printf, != or "quoted" in prose.
%
%   Example
%     r = both_hosts([1 2]', 3, struct('rows', 1));
%     fprintf('%d rows, it''s done!\n', r.rows');
%
%   See also the text after it, prose again: isn't it, #1 != 2.
  a = x';
  c = [x' y'];
  d = x.';
  e = {'a', 'b'}';
  f = x(end)';
  g = x'';
  s = 'it''s # not a comment != 1 "quoted"';
  t = 'rows';
  u = m.rows + m.columns;
  v = ~isempty(x) && x(1) ~= 1;
  msg = 'Done!';
  h = [a 'text'];  % a string after a space in brackets: printf, endif
  k = 1 + ...  continued: endif, != and # are a comment here
      2;
%{
  A block comment: endif, printf('x'), x != y, # and "quotes".
%}
  fprintf('%d%% done\n', 5);
  fprintf(1, '%s\n', sprintf('%d', numel(x)));
  w = 2 ^ 3 - -1 <= 4 >= 1 == 1;
  square = @(z)(z .^ 2);
  n = numel(x(1:end)) + (x(1) + 1) * (y(1));
  lengths = cellfun(@(t) numel(t), {x, y});
  first = m.cells{1}(1) + m.cells{1}{2};
  done = 0;
end

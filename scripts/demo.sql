-- Small demo dataset for scripts/run.sh; safe to run repeatedly.
DROP TABLE IF EXISTS public.orders;
DROP TABLE IF EXISTS public.customers;
CREATE TABLE public.customers (
  id integer PRIMARY KEY,
  name text NOT NULL,
  segment text NOT NULL
);
CREATE TABLE public.orders (
  id integer PRIMARY KEY,
  customer_id integer REFERENCES public.customers(id),
  status text NOT NULL,
  amount numeric(10, 2) NOT NULL,
  paid_on date,
  created_at timestamptz NOT NULL DEFAULT now()
);
INSERT INTO public.customers VALUES
  (1, 'Ada', 'retail'), (2, 'Brook', 'business'), (3, 'Cyril', 'retail');
INSERT INTO public.orders (id, customer_id, status, amount, paid_on) VALUES
  (1, 1, 'paid', 120.50, '2024-01-31'),
  (2, 2, 'paid', 990.00, '2024-02-02'),
  (3, 1, 'open', 15.25, NULL),
  (4, 3, 'paid', 42.00, '2024-02-10'),
  (5, 2, 'cancelled', 300.00, NULL);
